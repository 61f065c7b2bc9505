// Drives the same command as the window's single-video button, and the same
// page reader, for the throughput benchmark (scripts/bench.sh). Not a test:
// it measures.
//
//   kavrel_bench_driver job ORIGIN AV [CA_BUNDLE]
//       Runs commands::method_av(AV) over settings whose origin is ORIGIN
//       and, when given, whose trusted authorities are the PEM file
//       CA_BUNDLE (the stand-in's test authority) in place of the system's,
//       with the console on standard output (thinned as the program's own
//       when that is a terminal). On standard error, one line:
//       "phases page=S download=S job=S download_cpu=S rss_kb=N
//       console_bytes=N check=S", where page runs from the command's start
//       (ffmpeg looked for, the page read) to the start of the job,
//       download from there to the moment the job starts the join, job from
//       the start of the job to the command's end, download_cpu is this
//       process's own user+system time up to that moment and rss_kb
//       its own peak resident set (ffmpeg, a child, is not counted);
//       console_bytes is what the console wrote, all of the job; check is
//       the check of the joined file that the job makes before it calls the
//       join done, timed again on the finished file afterwards, with that
//       file read in place of each stream file as well (whose indexes are
//       each a part of the joined file's; the job has deleted them): an
//       upper bound, with the file's pages as warm as the job left them.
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
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands.h"
#include "app/settings.h"
#include "job/console.h"
#include "media/joined_file_check.h"
#include "site/header_sets.h"
#include "site/video_page.h"
#include "support/video_pages.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// This process's own peak resident set, without the ffmpeg it runs.
long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Standard output seen through a FILE* that counts what goes through it.
class counted_output {
 public:
  counted_output() {
    const cookie_io_functions_t functions{nullptr, &counted_output::write, nullptr, nullptr};
    file_ = fopencookie(this, "w", functions);
    if (file_ == nullptr) throw std::runtime_error("cannot open the counted output");
    // As glibc buffers a pipe on standard output.
    std::setvbuf(file_, nullptr, _IOFBF, 4096);
  }
  ~counted_output() { std::fclose(file_); }
  counted_output(const counted_output&) = delete;
  counted_output& operator=(const counted_output&) = delete;

  std::FILE* file() const { return file_; }
  std::uint64_t bytes() const { return bytes_; }

 private:
  static ssize_t write(void* cookie, const char* data, size_t size) {
    auto& self = *static_cast<counted_output*>(cookie);
    self.bytes_ += size;
    std::size_t done = 0;
    while (done < size) {
      const ssize_t written = ::write(STDOUT_FILENO, data + done, size - done);
      if (written < 0) {
        if (errno == EINTR) continue;
        return done > 0 ? static_cast<ssize_t>(done) : -1;
      }
      done += static_cast<std::size_t>(written);
    }
    return static_cast<ssize_t>(size);
  }

  std::FILE* file_ = nullptr;
  std::uint64_t bytes_ = 0;
};

// The one finished video in `folder`, where the job put it.
std::optional<std::filesystem::path> finished_video(const std::filesystem::path& folder) {
  std::optional<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".mp4") continue;
    if (found) return std::nullopt;
    found = entry.path();
  }
  return found;
}

int run_job(const std::string& origin, const std::string& av, const std::string& ca_bundle) {
  // The shipped limits and folders; only the origin and the authority are
  // the stand-in's.
  kavrel::settings values{.origin = origin, .ca_bundle = ca_bundle};
  // The page phase ends where the job starts, the download phase where it
  // starts the join.
  std::optional<clock_type::time_point> job_started, join_started;
  std::optional<bool> whole;
  double cpu_at_join = 0;
  const kavrel::job_listener listener{
      .started = [&] { job_started = clock_type::now(); },
      .stream_ended = {},
      .join_started =
          [&] {
            join_started = clock_type::now();
            cpu_at_join = cpu_seconds();
          },
      .join_ended = [&](bool joined) { whole = joined; },
  };
  counted_output counted;
  // The console of the real program decides by its standard output; so does
  // this one, which writes there through the count.
  kavrel::console out(counted.file(), kavrel::mode_for(stdout));
  kavrel::commands run(values, out, listener);
  const auto command_start = clock_type::now();
  run.method_av(av);
  const auto command_end = clock_type::now();
  out.flush();
  if (!job_started || !join_started || !whole || !*whole) {
    std::fprintf(stderr, "the job did not finish\n");
    return 1;
  }
  const auto seconds = [](clock_type::duration span) {
    return std::chrono::duration<double>(span).count();
  };
  const auto finished = finished_video(values.folders.download);
  if (!finished) {
    std::fprintf(stderr, "no single finished video in %s\n",
                 values.folders.download.string().c_str());
    return 1;
  }
  const auto check_start = clock_type::now();
  const auto fault = kavrel::joined_file_fault(*finished, {*finished}, {*finished});
  const double check_seconds = seconds_since(check_start);
  if (fault) {
    std::fprintf(stderr, "the finished file fails its check: %s\n", fault->detail().c_str());
    return 1;
  }
  std::fprintf(stderr,
               "phases page=%.6f download=%.6f job=%.6f download_cpu=%.6f rss_kb=%ld "
               "console_bytes=%llu check=%.6f\n",
               seconds(*job_started - command_start), seconds(*join_started - *job_started),
               seconds(command_end - *job_started), cpu_at_join, peak_rss_kb(),
               static_cast<unsigned long long>(counted.bytes()), check_seconds);
  return 0;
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
      return run_job(std::string(args[1]), std::string(args[2]),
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
