// Two streams on one try runner and one clock, as the job fetches audio and
// video, driven by seeded random runs of a scripted runner in place of
// libcurl: answers, refusals, bodies in random pieces, cuts, pauses and
// time, and a stream cancelled as the job cancels the video when the audio
// fails. After every event: no byte of a stream written twice since its
// body began, the host's connections within their budget; at every end:
// a complete stream written whole and every byte once, no try of an ended
// stream left running, and the other stream going on.

#include "net/running_streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace kavrel {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

char byte_of(std::size_t stream, std::uint64_t at) {
  return static_cast<char>((at * 7 + stream * 13) & 0xff);
}

// A stream's sink: each byte's writes since the body last began.
struct counted_sink final : stream_sink {
  counted_sink(std::size_t stream, std::uint64_t total) : stream(stream), total(total) {}
  void begin(std::uint64_t announced, bool) override {
    ASSERT_EQ(announced, total);
    writes.assign(total, 0);
    begun = true;
  }
  void write(std::uint64_t offset, std::string_view bytes, std::uint64_t) override {
    ASSERT_TRUE(begun) << "bytes before a body began";
    ASSERT_LE(offset + bytes.size(), total);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      ASSERT_EQ(bytes[i], byte_of(stream, offset + i)) << "a byte put in the wrong place";
      ASSERT_EQ(++writes[offset + i], 1) << "byte " << offset + i << " written twice";
    }
  }
  bool whole() const {
    return begun && std::all_of(writes.begin(), writes.end(), [](int n) { return n == 1; });
  }
  std::size_t stream;
  std::uint64_t total;
  std::vector<int> writes;
  bool begun = false;
};

// A server of the streams at "http://h/<n>", scripted by a seed: each call
// of next_ended carries out random events until a try ends.
class scripted_tries final : public try_runner {
 public:
  scripted_tries(std::mt19937_64& random, stream_clock& clock, std::vector<std::uint64_t> totals)
      : random_(random), clock_(clock), totals_(std::move(totals)) {}

  bool faults = true;
  int budget = 16;
  int streams_running = 2;

  try_id start(const std::string& url, const header_list&, const transfer_limits&,
               const try_request& request, try_receiver& receiver) override {
    const std::size_t stream = static_cast<std::size_t>(url.back() - '0');
    tries_[next_] = {.stream = stream, .request = request, .receiver = &receiver};
    if (request.range_to) {
      // A range asked while the streams run: never past the host's budget
      // (a stream's one connection is its own, whatever the budget).
      EXPECT_LE(static_cast<int>(tries_.size()), std::max(budget, streams_running))
          << "more connections to the host than its budget";
    }
    return next_++;
  }

  void cancel(try_id id) override { tries_.erase(id); }
  void resume(try_id id) override {
    if (const auto found = tries_.find(id); found != tries_.end()) found->second.paused = false;
  }
  void interrupt() override { interrupted_ = true; }
  std::size_t running() const override { return tries_.size(); }
  bool runs_stream(std::size_t stream) const {
    return std::any_of(tries_.begin(), tries_.end(),
                       [&](const auto& each) { return each.second.stream == stream; });
  }

  std::optional<ended> next_ended(
      std::optional<std::chrono::steady_clock::time_point> until) override {
    for (int step = 0; step < 64; ++step) {
      if (std::exchange(interrupted_, false) || tries_.empty()) return std::nullopt;
      if (pick(0, 9) == 0) {
        // Time passes, through the clock's sleeper: up to what the caller
        // waits for, or a little.
        if (until) {
          clock_.wait_until(clock_.now() + (*until - std::chrono::steady_clock::now()));
          return std::nullopt;
        }
        clock_.wait_until(clock_.now() + milliseconds(pick(0, 400)));
        continue;
      }
      auto it = tries_.begin();
      std::advance(it, pick(0, static_cast<int>(tries_.size()) - 1));
      if (auto done = event(it->first, it->second)) return done;
    }
    return std::nullopt;
  }

 private:
  struct fake_try {
    std::size_t stream;
    try_request request;
    try_receiver* receiver;
    bool answered = false, paused = false;
    long status = 0;
    std::uint64_t at = 0, end = 0;
    std::string held{};  // a piece handed back, to come again once resumed
  };

  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  ended finish(try_id id, try_outcome outcome, long status, std::string detail) {
    tries_.erase(id);
    return {id, {{outcome, status}, std::move(detail)}};
  }
  std::optional<ended> stopped(try_id id, const try_verdict& stop, long status) {
    if (!stop) return std::nullopt;
    return finish(id, stop->outcome, status, stop->detail);
  }

  std::optional<ended> event(try_id id, fake_try& t) {
    if (t.paused) return std::nullopt;
    if (faults && pick(0, 30) == 0) return finish(id, try_outcome::broken, t.status, "cut");
    if (!t.answered) return answer(id, t);
    std::string piece = std::move(t.held);
    if (piece.empty()) {
      const auto size = std::min<std::uint64_t>(t.end - t.at, pick(1, 3000));
      for (std::uint64_t i = 0; i < size; ++i) piece += byte_of(t.stream, t.at + i);
      t.at += size;
    }
    if (!piece.empty()) {
      const try_verdict verdict = t.receiver->on_body(piece);
      if (verdict && verdict->outcome == try_outcome::held) {
        t.paused = true;
        t.held = std::move(piece);
        return std::nullopt;
      }
      if (verdict) return stopped(id, verdict, t.status);
    }
    if (t.at < t.end) return std::nullopt;
    if (const auto stop = t.receiver->on_end()) return stopped(id, stop, t.status);
    return finish(id, try_outcome::answered, t.status, "answered");
  }

  std::optional<ended> answer(try_id id, fake_try& t) {
    t.answered = true;
    const std::uint64_t total = totals_[t.stream];
    response_headers headers;
    headers.add("ETag", "\"v1\"");
    headers.add("Accept-Ranges", "bytes");
    const int roll = faults ? pick(0, 99) : 99;
    if (roll < 8 || (roll < 10 && t.request.ranged())) {
      t.status = roll < 5 ? 503 : 403;
      headers.add("Content-Length", "0");
      if (const auto stop = t.receiver->on_answer(t.status, headers)) return stopped(id, stop, t.status);
      t.end = t.at = 0;
      return std::nullopt;
    }
    std::uint64_t from = 0, to = total - 1;
    if (t.request.ranged() && t.request.if_range == "\"v1\"") {
      from = t.request.range_from;
      to = t.request.range_to.value_or(total - 1);
      // Now and then a range that is not the one asked for.
      if (roll == 10 && to + 1 < total) ++to;
      t.status = 206;
      headers.add("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(to) +
                                       "/" + std::to_string(total));
    } else {
      t.status = 200;
    }
    headers.add("Content-Length", std::to_string(to + 1 - from));
    t.at = from;
    t.end = to + 1;
    if (const auto stop = t.receiver->on_answer(t.status, headers)) return stopped(id, stop, t.status);
    return std::nullopt;
  }

  std::mt19937_64& random_;
  stream_clock& clock_;
  std::vector<std::uint64_t> totals_;
  std::map<try_id, fake_try> tries_;
  try_id next_ = 1;
  bool interrupted_ = false;
};

void one_run(std::uint64_t seed) {
  std::mt19937_64 random(seed);
  const auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  const sleeper no_wait = [](milliseconds) {};
  stream_clock clock(no_wait);
  const std::vector<std::uint64_t> totals = {static_cast<std::uint64_t>(pick(1, 40000)),
                                             static_cast<std::uint64_t>(pick(1, 40000))};
  scripted_tries tries(random, clock, totals);
  transfer_limits limits{.attempts = pick(2, 5),
                         .first_retry_pause = milliseconds(pick(0, 50)),
                         .longest_retry_after = 2s,
                         .sleep = no_wait,
                         .connections_per_stream = pick(1, 8),
                         .connections_per_host = pick(1, 16),
                         .smallest_range = static_cast<std::uint64_t>(pick(1, 20000)),
                         .longest_pause = milliseconds(pick(0, 3000)),
                         .slow_range_window = milliseconds(pick(1, 2000))};
  tries.budget = limits.connections_per_host;
  const header_list headers;
  const retry_listener on_retry;
  const std::vector<std::string> urls = {"http://h/0", "http://h/1"};
  std::vector<counted_sink> sinks = {{0, totals[0]}, {1, totals[1]}};
  running_streams streams(tries, clock);
  std::map<running_streams::stream_id, std::size_t> stream_of;
  for (std::size_t s = 0; s < 2; ++s)
    stream_of[streams.start(urls[s], headers, sinks[s], limits, on_retry)] = s;
  std::vector<bool> over(2, false);
  // A while with faults, then none: every stream must come to an end.
  const int faulty_ends = pick(0, 40);
  for (int ends = 0; streams.running() > 0; ++ends) {
    tries.faults = ends < faulty_ends;
    tries.streams_running = static_cast<int>(streams.running());
    const auto done = streams.next_ended();
    ASSERT_TRUE(done) << "streams running, yet none ends";
    const std::size_t s = stream_of.at(done->id);
    over[s] = true;
    EXPECT_FALSE(tries.runs_stream(s)) << "a try of an ended stream still runs";
    if (done->outcome && done->outcome->how == stream_outcome::ending::complete) {
      EXPECT_TRUE(sinks[s].whole()) << "complete, yet not every byte came once";
    }
    if (done->failure) {
      try {
        std::rethrow_exception(done->failure);
      } catch (const request_error&) {
      } catch (const std::exception& other) {
        ADD_FAILURE() << "a stream failed with " << other.what();
      }
    }
    // The job ends the video when the audio fails.
    if (s == 0 && !over[1] && (done->failure || pick(0, 9) == 0)) {
      for (const auto& [id, which] : stream_of)
        if (which == 1) streams.cancel(id);
      over[1] = true;
      EXPECT_FALSE(tries.runs_stream(1)) << "a try of a cancelled stream still runs";
    }
    if (::testing::Test::HasFailure()) return;
    ASSERT_LT(ends, 1000);
  }
  EXPECT_EQ(tries.running(), 0u);
}

// KAVREL_STREAMS_SEED replays one run.
TEST(RunningStreams, TwoStreamsOnOneRunnerEndWholeOrFailAloneInRandomRuns) {
  std::uint64_t seed = std::random_device{}();
  if (const char* given = std::getenv("KAVREL_STREAMS_SEED")) seed = std::stoull(given);
  const int runs = std::getenv("KAVREL_STREAMS_SEED") ? 1 : 1500;
  for (int run = 0; run < runs; ++run) {
    const std::uint64_t this_seed = seed + static_cast<std::uint64_t>(run);
    SCOPED_TRACE("replay with KAVREL_STREAMS_SEED=" + std::to_string(this_seed));
    one_run(this_seed);
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace kavrel
