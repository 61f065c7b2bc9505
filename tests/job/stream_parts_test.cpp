// A stream fetched over several connections: whatever the server does with
// the ranges, the file is the stream byte for byte, or the stream starts
// over; the console shows one size line and the same progress as on one
// connection.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "job/console.h"
#include "job/stream_download.h"
#include "job/stream_files.h"
#include "support/job_fixture.h"
#include "support/test_limits.h"

namespace kavrel {
namespace {

using namespace std::chrono_literals;
using testing::read_file;

std::string header_of(const testing::recorded_request& request, std::string_view name) {
  for (const auto& [header, value] : request.headers)
    if (header == name) return value;
  return {};
}

class StreamParts : public testing::job_fixture {
 protected:
  void SetUp() override {
    job_fixture::SetUp();
    // Eight ranges of the small test video, none large enough to be halved.
    limits.smallest_range = video().size() / 8;
  }

  static const std::string& video() {
    static const std::string bytes = read_file(media().video);
    return bytes;
  }
  std::uint64_t range_start(int index) const { return index * (video().size() / 8); }

  // The video stream as a server that serves ranges sends it, with `change`
  // made to the row.
  testing::route video_route(const std::function<void(testing::route&)>& change = {}) const {
    testing::route row{.path = "/video.m4s",
                       .headers = {{"ETag", "\"v1\""}},
                       .body = video(),
                       .honour_range = true,
                       .hold_until_ranged = 7};
    if (change) change(row);
    return row;
  }

  std::string download(const testing::route& row, bool& complete) {
    requests_before = site.requests().size();
    site.add(row);
    std::filesystem::create_directories(temp());
    const stream_files files(folders, "clip");
    const std::string console = console_text([&] {
      complete = down(site.url("/video.m4s"), files, stream_kind::video, job(), out()).complete();
    });
    written = read_file(files.video);
    return console;
  }

  std::string plain_console() const {
    return "\n" + expected_stream_lines("clip_temp", "mp4", video().size());
  }

  // Ranged requests since the last download began.
  std::size_t ranged_requests() const {
    const auto requests = site.requests();
    return static_cast<std::size_t>(std::count_if(
        requests.begin() + static_cast<std::ptrdiff_t>(requests_before), requests.end(),
        [](const auto& request) { return !header_of(request, "Range").empty(); }));
  }

  // Where each ranged request since the last download began asked to start.
  std::vector<std::uint64_t> ranged_starts() const {
    std::vector<std::uint64_t> starts;
    const auto requests = site.requests();
    for (auto request = requests.begin() + static_cast<std::ptrdiff_t>(requests_before);
         request != requests.end(); ++request) {
      const std::string range = header_of(*request, "Range");
      if (range.starts_with("bytes=")) starts.push_back(std::stoull(range.substr(6)));
    }
    return starts;
  }
  bool asked_from_within(std::uint64_t from, std::uint64_t end) const {
    const auto starts = ranged_starts();
    return std::any_of(starts.begin(), starts.end(),
                       [&](std::uint64_t start) { return start > from && start < end; });
  }

  std::string written;
  std::size_t requests_before = 0;
};

// However the server answers the further connections, the stream arrives
// whole, with nothing on the console but its size and progress.
TEST_F(StreamParts, ServersThatServeRefuseOrIgnoreRangesAllGiveTheWholeStream) {
  struct row {
    const char* name;
    std::function<void(testing::route&)> change;
    bool ranges_asked;
  };
  const std::vector<row> rows = {
      {"ranges served", {}, true},
      {"each connection capped",
       [](testing::route& r) {
         r.write_size = 2000;
         r.write_pause = 1ms;
       },
       true},
      {"no ranges served",
       [](testing::route& r) {
         r.honour_range = false;
         r.hold_until_ranged = 0;
       },
       false},
      {"a range answered with the whole stream",
       [](testing::route& r) {
         r.honour_range = false;
         r.headers.push_back({"Accept-Ranges", "bytes"});
       },
       true},
      {"ranges refused with 403", [](testing::route& r) { r.ranged_status = 403; }, true},
      {"ranges refused with 429 and a long Retry-After",
       [](testing::route& r) {
         r.ranged_status = 429;
         r.ranged_headers = {{"Retry-After", "3600"}};
       },
       true},
      {"ranges refused with 503", [](testing::route& r) { r.ranged_status = 503; }, true},
      {"ranged connections reset", [](testing::route& r) { r.ranged_reset = true; }, true},
      {"a weak ETag",
       [](testing::route& r) {
         r.headers = {{"ETag", "W/\"v1\""}};
         r.hold_until_ranged = 0;
       },
       false},
      {"no validator at all",
       [](testing::route& r) {
         r.headers = {};
         r.hold_until_ranged = 0;
       },
       false},
      {"a compressed first answer",
       [](testing::route& r) {
         r.gzip = true;
         r.hold_until_ranged = 0;
       },
       false},
  };
  for (const row& each : rows) {
    SCOPED_TRACE(each.name);
    bool complete = false;
    const std::string console = download(video_route(each.change), complete);
    EXPECT_TRUE(complete);
    EXPECT_TRUE(written == video()) << "the file is not the stream";
    if (each.change && std::string(each.name) == "a compressed first answer") {
      // Progress counts the compressed bytes: only the size line is the same.
      EXPECT_TRUE(console.starts_with("\nclip_temp.mp4文件大小")) << console;
      EXPECT_EQ(console.find("重试"), std::string::npos) << console;
    } else {
      EXPECT_EQ(console, plain_console());
    }
    EXPECT_EQ(ranged_requests() > 0, each.ranges_asked);
    const auto requests = site.requests();
    for (auto request = requests.begin() + static_cast<std::ptrdiff_t>(requests_before);
         request != requests.end(); ++request) {
      const std::string if_range = header_of(*request, "If-Range");
      EXPECT_FALSE(if_range.starts_with("W/")) << "a weak ETag in If-Range";
      // Further connections ask for the bytes as they are.
      if (!header_of(*request, "Range").empty()) {
        EXPECT_EQ(header_of(*request, "Accept-Encoding"), "identity");
      }
    }
  }
}

// A range that breaks, trickles or is of another version: the range is
// asked again, or the stream starts over; never spliced.
TEST_F(StreamParts, FaultsOfOneRangeAreRetriedOrStartTheStreamOver) {
  struct row {
    const char* name;
    std::function<void(testing::route&)> change;
    const char* line;    // the beginning of the one line the fault gives
    std::string detail;  // and what it says of the answer
  };
  const std::uint64_t third = range_start(3);
  const std::vector<row> rows = {
      {"cut midway",
       [&](testing::route& r) {
         r.fault_range_from = third;
         r.cut_after = 1000;
         r.faulty_requests = 1;
       },
       "连接出错（", ""},
      {"reset midway",
       [&](testing::route& r) {
         r.fault_range_from = third;
         r.reset_after = 1000;
         r.faulty_requests = 1;
       },
       "连接出错（", ""},
      {"another total in its Content-Range",
       [&](testing::route& r) {
         r.fault_range_from = third;
         r.faulty_range_total = video().size() + 1;
       },
       "续传的数据对不上（",
       "/" + std::to_string(video().size() + 1) + " where bytes " + std::to_string(third) + "-"},
      {"another ETag",
       [&](testing::route& r) {
         r.fault_range_from = third;
         r.faulty_headers = std::vector<std::pair<std::string, std::string>>{{"ETag", "\"v2\""}};
         r.ignore_if_range = true;
       },
       "续传的数据对不上（", "with ETag \"v2\" where the stream has ETag \"v1\""},
      {"a trickle",
       [&](testing::route& r) {
         r.fault_range_from = third;
         r.trickle_piece = 10;
         r.trickle_pause = 20ms;
         r.faulty_requests = 1;
       },
       "连接出错（", ""},
  };
  // A trickle (10 bytes every 20 ms) is well under this; the paced first
  // answer (1000 bytes every 20 ms) is well over it, also on a loaded machine.
  limits.slow_bytes = 1000;
  limits.slow_period = 600ms;
  for (const row& each : rows) {
    SCOPED_TRACE(each.name);
    bool complete = false;
    // The first answer comes slowly: the faulty range is answered, not
    // taken over by the first answer, which would then never ask for it.
    const std::string console = download(video_route([&](testing::route& r) {
                                           r.write_size = 1000;
                                           r.write_pause = 20ms;
                                           r.pace_whole_only = true;
                                           each.change(r);
                                         }),
                                         complete);
    EXPECT_TRUE(complete);
    EXPECT_TRUE(written == video()) << "the file is not the stream";
    // The one line the fault gave, wherever the progress stood.
    const std::size_t at = console.find(each.line);
    ASSERT_NE(at, std::string::npos) << console;
    const std::size_t end = console.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = console.substr(at, end + 1 - at);
    EXPECT_EQ(console.find(each.line, end), std::string::npos) << "a second line: " << console;
    EXPECT_NE(line.find("（第1次，最多4次）\n"), std::string::npos) << line;
    std::string before = console.substr(0, at);
    const std::string after = console.substr(end + 1);
    if (before.ends_with("\n") && !before.ends_with("MB\n")) before.pop_back();
    const std::string plain = plain_console();
    EXPECT_TRUE(plain.starts_with(before)) << console;
    if (std::string(each.line) == "续传的数据对不上（") {
      // Started over on one connection: the whole progress again after the line.
      EXPECT_EQ(after, plain.substr(plain.find('\r'))) << console;
      EXPECT_NE(line.find(each.detail), std::string::npos) << line;
    } else {
      EXPECT_EQ(before + after, plain) << console;
    }
  }
}

// A first answer far slower than the others: the connections left free
// halve what it still has to fetch, each half a range of its own, until
// the halves reach the smallest range. Its body begins only once an eighth
// range is asked for, which only halving asks.
TEST_F(StreamParts, FreeConnectionsHalveTheRangeOfASlowFirstAnswer) {
  limits.smallest_range = video().size() / 64;
  limits.slow_range_retakes = 0;  // halving alone re-shares it
  bool complete = false;
  const std::string console = download(video_route([](testing::route& r) {
                                         r.hold_until_ranged = 8;
                                         r.write_size = 1000;
                                         r.write_pause = 20ms;
                                         r.pace_whole_only = true;
                                       }),
                                       complete);
  EXPECT_TRUE(complete);
  EXPECT_TRUE(written == video()) << "the file is not the stream";
  EXPECT_EQ(console, plain_console());
  EXPECT_TRUE(asked_from_within(0, range_start(1))) << "the first range was never halved";
}

// The first answer reaches the end of its range while the range after is
// asked for but not answered: it waits, paused, no longer than its bound.
// Here the server answers that range only once another range is asked for,
// which only the paused connection, once free, can do (by halving it); a
// stall limit of a minute leaves the bound alone to free it.
TEST_F(StreamParts, APausedConnectionWaitsNoLongerThanItsBound) {
  limits.connections_per_stream = 2;
  limits.smallest_range = video().size() / 8;
  limits.longest_pause = 100ms;
  limits.stall = 60s;
  limits.slow_range_retakes = 0;
  const std::uint64_t half = video().size() / 2;
  const std::uint64_t halved = half + (video().size() - half) / 2;
  bool complete = false;
  const std::string console = download(video_route([&](testing::route& r) {
                                         r.hold_until_ranged = 1;
                                         r.fault_range_from = half;
                                         r.faulty_requests = 1;
                                         r.faulty_answer_after_ranged = 2;
                                       }),
                                       complete);
  EXPECT_TRUE(complete);
  EXPECT_TRUE(written == video()) << "the file is not the stream";
  EXPECT_EQ(console, plain_console());
  const auto starts = ranged_starts();
  EXPECT_NE(std::find(starts.begin(), starts.end(), halved), starts.end())
      << "the paused connection held its place until the server gave up waiting";
}

// One range trickles (200 bytes a second, which the stall watch here would
// cut after three seconds, with a retry line) while the others are done at
// once: its connection is closed and the rest of its range asked again, so
// the stream ends as the fast ranges do, without a retry line.
TEST_F(StreamParts, ATricklingRangeIsAskedAgainOnceTheOthersAreDone) {
  limits.slow_bytes = 600;
  limits.slow_period = 3s;
  limits.slow_range_window = 300ms;
  const std::uint64_t third = range_start(3);
  bool complete = false;
  const std::string console = download(video_route([&](testing::route& r) {
                                         r.fault_range_from = third;
                                         r.trickle_piece = 10;
                                         r.trickle_pause = 50ms;
                                         r.faulty_requests = 1;
                                       }),
                                       complete);
  EXPECT_TRUE(complete);
  EXPECT_TRUE(written == video()) << "the file is not the stream";
  EXPECT_EQ(console, plain_console());
  EXPECT_TRUE(asked_from_within(third, range_start(4))) << "the trickle was never asked again";
}

// One range refused with a Retry-After of a minute while the others are
// served: they go on at once, and the range is asked again only once its
// whole minute is over, the rest of it waited through the sleeper (which
// here takes no time), not cut short when the others are done. The other
// answers hold after their first byte until the refusal is sent, so the
// refusal is never the last connection left (which would be a plain retry,
// with its line); the ranges after it are started after it, so their ends
// are read after its own.
TEST_F(StreamParts, ARangeRefusedWithARetryAfterIsAskedAgainAfterItsWholeWait) {
  testing::pause_recorder pauses;
  limits.sleep = pauses.sleeper();
  const std::uint64_t third = range_start(3);
  bool complete = false;
  const std::string console = download(video_route([&](testing::route& r) {
                                         r.fault_range_from = third;
                                         r.faulty_requests = 1;
                                         r.faulty_status = 503;
                                         r.faulty_headers =
                                             std::vector<std::pair<std::string, std::string>>{
                                                 {"Retry-After", "60"}};
                                         r.hold_until = "sent /video.m4s";
                                         r.hold_from = 1;
                                       }),
                                       complete);
  EXPECT_TRUE(complete);
  EXPECT_TRUE(written == video()) << "the file is not the stream";
  EXPECT_EQ(console, plain_console());
  const auto starts = ranged_starts();
  EXPECT_EQ(std::count(starts.begin(), starts.end(), third), 2) << "asked once and once again";
  const auto asked = pauses.asked();
  ASSERT_EQ(asked.size(), 1u);
  // The minute less what the other ranges took.
  EXPECT_GT(asked.front(), 50s);
  EXPECT_LE(asked.front(), 60s);
}

}  // namespace
}  // namespace kavrel
