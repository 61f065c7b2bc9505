// Drives the same command as the window's single-video button, and the same
// page reader, for the throughput benchmark (scripts/bench.sh). Not a test:
// it measures.
//
//   kavrel_bench_driver job ORIGIN AV [CA_BUNDLE]
//       Runs the single-video command on the page AV of the site at ORIGIN
//       and times its phases (bench/job_phases.h), trusting the PEM file
//       CA_BUNDLE (the stand-in's test authority) when given. The Windows
//       build of the driver has this mode and trust-authority alone
//       (bench/kavrel_bench_driver_windows.cpp).
//   kavrel_bench_driver page BYTES RUNS [KIND]
//       Reads an in-memory video page of about BYTES bytes RUNS times and
//       prints the medians in milliseconds: "page bytes=N read=MS parse=MS
//       scans=MS" and the fastest of each (read_min=...). KIND is "plain" (default: mostly
//       script, as real pages are), "markup" (nearly all small elements) or
//       "crowded" (a page full of near misses for the stream scans).
//   kavrel_bench_driver page-html BYTES [KIND]
//       Prints that page, to look at or to feed to other tools.
//   kavrel_bench_driver check JOINED VIDEO AUDIO
//       Checks JOINED as the job checks a joined file against its two stream
//       files and prints "check seconds=S verdict=whole" (or the fault).
//   kavrel_bench_driver free-port
//       Prints a TCP port on 127.0.0.1 that is free right now.
//   kavrel_bench_driver headers ORIGIN
//       Prints the headers the job sends with each stream download from the
//       site at ORIGIN, one "Name: value" per line, for the reference's curl.
//   kavrel_bench_driver video-page TITLE AUDIO VIDEO
//       Prints the stand-in site's video page titled TITLE whose streams are
//       at the addresses AUDIO and VIDEO, for the benchmark's server.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/job_phases.h"
#include "media/joined_file_check.h"
#include "site/header_sets.h"
#include "site/video_page.h"
#include "support/video_pages.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// "plain": four fifths script, as real pages are; "markup": nearly all
// markup, many small elements; "crowded": near misses for the scans.
std::optional<std::string> page_of_kind(std::string_view kind, std::size_t bytes) {
  using kavrel::testing::page_shape;
  if (kind == "plain") return kavrel::testing::large_video_page(page_shape::plain, bytes);
  if (kind == "markup") return kavrel::testing::large_video_page(page_shape::markup, bytes);
  if (kind == "crowded") return kavrel::testing::large_video_page(page_shape::crowded, bytes);
  return std::nullopt;
}

int usage() {
  std::fprintf(stderr,
               "usage: kavrel_bench_driver job ORIGIN AV [CA_BUNDLE]\n"
               "       kavrel_bench_driver page BYTES RUNS [plain|markup|crowded]\n"
               "       kavrel_bench_driver page-html BYTES [plain|markup|crowded]\n"
               "       kavrel_bench_driver check JOINED VIDEO AUDIO\n"
               "       kavrel_bench_driver free-port\n"
               "       kavrel_bench_driver headers ORIGIN\n"
               "       kavrel_bench_driver video-page TITLE AUDIO VIDEO\n");
  return 2;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double time_ms(const std::function<void()>& work) {
  const auto start = clock_type::now();
  work();
  return seconds_since(start) * 1000;
}

int run_page(std::size_t bytes, int runs, std::string_view kind) {
  const auto page = page_of_kind(kind, bytes);
  if (!page) return usage();
  const std::string& html = *page;
  const std::vector<kavrel::stream_pattern> audio = kavrel::audio_patterns();
  const std::vector<kavrel::stream_pattern> video = kavrel::video_patterns();

  std::vector<double> read, parse, scans;
  bool right = true;
  kavrel::untitled_counter untitled;
  for (int i = 0; i < runs; ++i) {
    read.push_back(time_ms([&] {
      const auto result = kavrel::read_video_page(html, untitled);
      right = right && result.audio_url && result.video_url &&
              result.video_url->ends_with("/video.m4s") &&
              result.audio_url->ends_with("/audio.m4s");
    }));
    parse.push_back(time_ms([&] { right = right && kavrel::find_title(html).has_value(); }));
    scans.push_back(time_ms([&] {
      right = right && kavrel::match_url(audio, html) && kavrel::match_url(video, html);
    }));
  }
  if (!right) {
    std::fprintf(stderr, "the page reader did not find what the page holds\n");
    return 1;
  }
  const auto fastest = [](const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
  };
  std::printf(
      "page bytes=%zu read=%.3f parse=%.3f scans=%.3f read_min=%.3f parse_min=%.3f "
      "scans_min=%.3f\n",
      html.size(), median(read), median(parse), median(scans), fastest(read), fastest(parse),
      fastest(scans));
  return 0;
}

int run_check(const std::string& joined, const std::string& video, const std::string& audio) {
  const auto start = clock_type::now();
  const auto fault = kavrel::joined_file_fault(joined, {video}, {audio});
  std::printf("check seconds=%.6f verdict=%s\n", seconds_since(start),
              fault ? fault->detail().c_str() : "whole");
  return fault ? 1 : 0;
}

int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return 1;
  }
  std::printf("%u\n", static_cast<unsigned>(ntohs(address.sin_port)));
  close(fd);
  return 0;
}

int print_download_headers(std::string_view origin) {
  for (const auto& [name, value] : kavrel::download_headers(origin))
    std::printf("%s: %s\n", name.c_str(), value.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  try {
    if ((args.size() == 3 || args.size() == 4) && args[0] == "job")
      return kavrel::bench::run_job(std::string(args[1]), std::string(args[2]),
                     args.size() == 4 ? std::string(args[3]) : std::string());
    if ((args.size() == 3 || args.size() == 4) && args[0] == "page") {
      const auto bytes = std::strtoull(argv[2], nullptr, 10);
      const int runs = std::atoi(argv[3]);
      if (bytes == 0 || runs <= 0) return usage();
      return run_page(bytes, runs, args.size() == 4 ? args[3] : "plain");
    }
    if ((args.size() == 2 || args.size() == 3) && args[0] == "page-html") {
      const auto bytes = std::strtoull(argv[2], nullptr, 10);
      const auto html = page_of_kind(args.size() == 3 ? args[2] : "plain", bytes);
      if (!html) return usage();
      return std::fwrite(html->data(), 1, html->size(), stdout) == html->size() ? 0 : 1;
    }
    if (args.size() == 4 && args[0] == "check")
      return run_check(std::string(args[1]), std::string(args[2]), std::string(args[3]));
    if (args.size() == 1 && args[0] == "free-port") return free_port();
    if (args.size() == 2 && args[0] == "headers") return print_download_headers(args[1]);
    if (args.size() == 4 && args[0] == "video-page") {
      const std::string page = kavrel::testing::video_page(
          "<span class=\"tit\">" + std::string(args[1]) + "</span>", std::string(args[2]),
          std::string(args[3]));
      return std::fwrite(page.data(), 1, page.size(), stdout) == page.size() ? 0 : 1;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kavrel_bench_driver: %s\n", error.what());
    return 1;
  }
  return usage();
}
