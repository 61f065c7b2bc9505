// A whole job with its console on a terminal, against the same job into a
// pipe: the terminal gets the same text with progress updates left out, never
// the last of a stream's run, and far fewer of them.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>

#include "job/console.h"
#include "job/downloader.h"
#include "output_reader.h"
#include "support/job_fixture.h"

namespace kavrel {
namespace {

using testing::output_reader;
using testing::read_file;

const std::string update_start = "\r[下载进度]:";

// A console's output cut into the text between progress updates and the runs
// of updates between those texts: texts[i] comes before runs[i].
struct console_output {
  std::vector<std::string> texts;
  std::vector<std::vector<std::string>> runs;
};

console_output split(const std::string& output) {
  console_output parts;
  parts.texts.emplace_back();
  std::size_t at = 0;
  while (at < output.size()) {
    if (output.compare(at, update_start.size(), update_start) == 0) {
      const std::size_t end = output.find('%', at);
      if (end == std::string::npos) break;
      if (parts.runs.size() < parts.texts.size()) parts.runs.emplace_back();
      parts.runs.back().push_back(output.substr(at, end + 1 - at));
      at = end + 1;
    } else {
      if (parts.runs.size() == parts.texts.size()) parts.texts.emplace_back();
      parts.texts.back() += output[at++];
    }
  }
  if (parts.runs.size() < parts.texts.size()) parts.runs.emplace_back();
  return parts;
}

std::string without_time(const std::string& text) {
  return std::regex_replace(text, std::regex("用时[0-9]+\\.[0-9]{2}秒"), "用时…秒");
}

bool is_subsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  std::size_t next = 0;
  for (const auto& item : whole)
    if (next < part.size() && part[next] == item) ++next;
  return next == part.size();
}

// "\r[下载进度]:" + ⌊r×50÷a⌋ ">" + r÷a×100 with two decimals + "%": the bar and
// the percentage have to tell of the same fraction.
// The percentage an update shows.
double percent_of(const std::string& update) {
  const auto end = update.rfind('%');
  const auto start = update.find_last_of('>', end);
  const auto from = start == std::string::npos ? update.find(':') + 1 : start + 1;
  return std::stod(update.substr(from, end - from));
}

void expect_well_formed(const std::string& update) {
  static const std::regex form("\r\\[下载进度\\]:(>{0,50})(100|[1-9]?[0-9])\\.([0-9]{2})%");
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(update, parts, form)) << update;
  const double bar = static_cast<double>(parts[1].length());
  const double percent = std::stod(parts[2].str() + "." + parts[3].str());
  EXPECT_LE(percent, 100.0);
  // r×50÷a lies in [bar, bar + 1); the percentage is r÷a×100 within 0.005.
  EXPECT_GE(percent / 2, bar - 0.0025) << update;
  EXPECT_LT(percent / 2, bar + 1 + 0.0025) << update;
}

class TerminalJob : public testing::job_fixture {
 protected:
  // Longer streams than the fixture's, so that the bar has room to move.
  static const testing::media_streams& long_media() {
    // Made once per program and removed at its end.
    struct owned_media {
      std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                     ("kavrel-long-media-" + std::to_string(::getpid()));
      testing::media_streams streams = testing::make_media(folder, 30);
      ~owned_media() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
      }
    };
    static const owned_media media;
    return media.streams;
  }

  // The job's console output when it writes to `shape`. The console's clock
  // moves a millisecond each time it is read, so its timer fires after the
  // same updates however fast the machine is.
  std::string run_into(output_reader::kind shape) {
    output_reader output(shape);
    {
      auto now = console::clock::time_point{};
      console out(output.file(), mode_for(output.file()), console::default_flush_interval,
                  [&now] { return now += std::chrono::milliseconds(1); });
      downloader("clip", site.url("/audio.m4s"), site.url("/video.m4s"), job(), out);
    }
    return output.finish();
  }

  // Runs the job into a pipe and into a terminal, each time with the routes
  // (and their faults) afresh, and checks that the terminal showed the same
  // with updates left out. Returns the two outputs. An encoded stream's
  // updates count the bytes on the wire, which the network cuts differently
  // in each run: `exact_updates` false then asks only that the terminal's
  // updates move forward to the same last one.
  std::pair<console_output, console_output> expect_thinned(const std::function<void()>& add_routes,
                                                           bool exact_updates = true) {
    add_routes();
    const std::string piped = run_into(output_reader::kind::pipe);
    add_routes();
    const std::string shown = run_into(output_reader::kind::terminal);
    const console_output every = split(piped), newest = split(shown);
    EXPECT_EQ(newest.texts.size(), every.texts.size()) << shown;
    for (std::size_t i = 0; i < std::min(newest.texts.size(), every.texts.size()); ++i) {
      SCOPED_TRACE("between updates, part " + std::to_string(i));
      EXPECT_EQ(without_time(newest.texts[i]), without_time(every.texts[i]));
      const auto& run = newest.runs[i];
      const auto& whole = every.runs[i];
      EXPECT_EQ(run.empty(), whole.empty());
      if (run.empty() || whole.empty()) continue;
      EXPECT_EQ(run.back(), whole.back());  // where the stream got to, before what follows
      if (exact_updates) {
        EXPECT_TRUE(is_subsequence(run, whole));
      } else {
        EXPECT_TRUE(std::is_sorted(run.begin(), run.end(), [](const auto& a, const auto& b) {
          return percent_of(a) < percent_of(b);
        }));
      }
      for (const auto& update : run) expect_well_formed(update);
    }
    return {every, newest};
  }

  static std::size_t count(const console_output& output) {
    std::size_t updates = 0;
    for (const auto& run : output.runs) updates += run.size();
    return updates;
  }
};

TEST_F(TerminalJob, ShowsTheSameLinesWithFarFewerUpdates) {
  const std::string audio = read_file(long_media().audio), video = read_file(long_media().video);
  struct delivery {
    const char* name;
    std::size_t write_size;
  };
  // However the bytes arrive, the console sees the same updates.
  for (const auto& d : {delivery{"in one write", 0}, delivery{"in small writes", 8192}}) {
    SCOPED_TRACE(d.name);
    const auto [every, newest] = expect_thinned([&] {
      site.add({.path = "/audio.m4s",
                .body = audio,
                .write_size = d.write_size});
      site.add({.path = "/video.m4s",
                .body = video,
                .write_size = d.write_size});
    });
    ASSERT_EQ(every.runs.size(), 3u);  // audio, video, none after the join line
    EXPECT_EQ(every.runs[0].back(), "\r[下载进度]:" + std::string(50, '>') + "100.00%");
    EXPECT_EQ(every.runs[1].back(), "\r[下载进度]:" + std::string(50, '>') + "100.00%");
    EXPECT_NE(without_time(newest.texts.back()).find("混流完成！！！\n下载完成！用时…秒\n"),
              std::string::npos);
    EXPECT_EQ(count(every), (audio.size() + 1023) / 1024 + (video.size() + 1023) / 1024);
    EXPECT_LE(count(newest) * 10, count(every));
    // The bar moved on its way. The video, fetched while the audio's bar is
    // on screen, shows from where it got to then: the end, when it came
    // first, and then the audio's bar is the one that moved.
    EXPECT_GE(newest.runs[0].size() + newest.runs[1].size(), 3u);
    EXPECT_EQ(newest.runs[1].back(), every.runs[1].back());
  }
}

TEST_F(TerminalJob, CutStreamShowsWhereItStoppedBeforeTheRetryLine) {
  const std::string audio = read_file(long_media().audio), video = read_file(long_media().video);
  const auto [every, newest] = expect_thinned([&] {
    site.add({.path = "/audio.m4s", .body = audio});
    site.add({.path = "/video.m4s",
              .body = video,
              .honour_range = true,
              .cut_after = 100'000 + 100,
              .faulty_requests = 1});
  });
  ASSERT_EQ(every.runs.size(), 4u);  // audio, video up to the cut, the rest, none after the join
  EXPECT_NE(every.texts[2].find("连接出错"), std::string::npos);
  EXPECT_EQ(newest.runs[1].back(), every.runs[1].back());
}

TEST_F(TerminalJob, RefusedAndEncodedStreamsShowTheSameLines) {
  const auto [every, newest] = expect_thinned([&] {
    site.add({.path = "/audio.m4s", .status = 403, .body = "forbidden"});
    site.add({.path = "/video.m4s", .body = read_file(long_media().video), .gzip = true});
  }, false);
  EXPECT_NE(newest.texts.back().find("音频流下载失败（HTTP状态码403）"), std::string::npos);
  EXPECT_LE(count(newest) * 10, count(every));
}

}  // namespace
}  // namespace kavrel
