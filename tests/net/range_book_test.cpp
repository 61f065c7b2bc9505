// The range book driven event by event, with no libcurl and no clock: in
// tables, each event with what the book says and how it stands after it;
// and in seeded random runs that check, after every event, what a stream's
// file rests on.

#include "net/range_book.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace kavrel {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using state = range_book::state;
using then = range_book::portion::then;

// The zero of the scripts' clock: "at 1000" means t0 plus 1000 ms, and picture prints waits as
// milliseconds counted from here.
const book_time t0{};

// Ranges are half-open, end being the first byte outside: 200-200 is empty, and 0-200 followed by
// 200-400 leaves no gap.
std::string range_text(const byte_range& range) {
  return std::to_string(range.from) + "-" + std::to_string(range.end);
}

const char* state_text(state now) {
  switch (now) {
    case state::asking:
      return "ask";
    case state::receiving:
      return "recv";
    case state::paused:
      return "pause";
    case state::done:
      return "done";
  }
  return "?";
}

// The book as it stands: "c0 recv 10-200 !1, ... | wait 200-400 !1 @1000 | whole 0-10".
std::string picture(const range_book& book) {
  // sep holds what goes before the next entry: the word that opens a section at first (nothing for
  // the connections), a comma afterwards. A section without entries therefore prints only its bar,
  // as in "c0 recv 0-200 | |".
  std::ostringstream out;
  const char* sep = "";
  for (const auto& each : book.connections()) {
    out << sep << 'c' << each.id << ' ' << state_text(each.now) << ' ' << range_text(each.owed);
    if (each.failures > 0) out << " !" << each.failures;
    sep = ", ";
  }
  out << " |";
  sep = " wait ";
  for (const auto& each : book.waiting()) {
    out << sep << range_text(each.range);
    if (each.failures > 0) out << " !" << each.failures;
    // Shows the moment a range may be asked, not the time left, so the text stays the same while
    // the clock moves: a 60 s wait set at t0 still reads @60000 at 30000. A range free from t0 on
    // shows no time.
    if (each.not_before > t0)
      out << " @" << std::chrono::duration_cast<milliseconds>(each.not_before - t0).count();
    sep = ", ";
  }
  out << " |";
  sep = " whole ";
  for (const auto& each : book.covered()) {
    out << sep << range_text(each);
    sep = ", ";
  }
  return out.str();
}

// No orders give an empty text, so a "decide" step that expects "" demands that the book order
// nothing. The sequence of the orders is tested too, as in "cancel c0, start c4 10-200".
std::string orders_text(const std::vector<range_book::order>& orders) {
  std::string text;
  for (const auto& each : orders) {
    if (!text.empty()) text += ", ";
    switch (each.what) {
      case range_book::order::kind::start:
        text += "start c" + std::to_string(each.connection) + " " + range_text(each.asked);
        break;
      case range_book::order::kind::resume:
        text += "resume c" + std::to_string(each.connection);
        break;
      case range_book::order::kind::cancel:
        text += "cancel c" + std::to_string(each.connection);
        break;
    }
  }
  return text;
}

const char* then_text(then after) {
  switch (after) {
    case then::more:
      return "more";
    case then::finished:
      return "finished";
    case then::stop:
      return "stop";
    case then::paused:
      return "paused";
  }
  return "?";
}

// One event of a table, written as the shell would report it:
//   "at 1000"           the time is now 1000 ms
//   "decide"            what the book orders now
//   "answer 1"          connection 1's answer was accepted
//   "receive 1 50"      50 bytes came on connection 1
//   "refuse 1 500"      connection 1 was refused before its answer, asking
//                       for 500 ms (Retry-After)
//   "whole-stream 1"    connection 1 was answered with the whole stream
//   "fail 1 500"        connection 1 failed; its range waits 500 ms
//   "end 1"             connection 1's try ended, owing nothing
struct step {
  std::string event;
  std::string said;     // what decide or receive returned
  std::string after{};  // the picture afterwards; empty: not looked at
};

struct script {
  const char* name;
  std::uint64_t total;
  range_book_rules rules;
  std::vector<step> steps;
};

// Builds a fresh book and feeds it the steps in turn, comparing what was said and, where the step
// gives one, the picture. A mismatch is reported but the script goes on, so later steps may fail
// merely as a consequence of the first.
void play(const script& each) {
  SCOPED_TRACE(each.name);
  book_time now = t0;
  range_book book(each.total, each.rules, now);
  for (const step& one : each.steps) {
    SCOPED_TRACE(one.event);
    std::istringstream in(one.event);
    std::string verb;
    // Both stay 0 when the event leaves them out: "refuse 1" thus lets its range be asked again
    // from now on, without a wait.
    long long a = 0, b = 0;
    in >> verb >> a >> b;
    const auto id = static_cast<range_book::connection_id>(a);
    std::string said;
    if (verb == "at") {
      // Counted from t0, not from the last step. The book learns the new time only from the next
      // event that passes it on.
      now = t0 + milliseconds(a);
    } else if (verb == "decide") {
      said = orders_text(book.decide(now));
    } else if (verb == "answer") {
      book.answered(id, now);
    } else if (verb == "receive") {
      const auto taken = book.receive(id, static_cast<std::uint64_t>(b), now);
      // Shows the bytes the book took, not those that came: with 0-200 owed and a neighbour still
      // asking, "receive 0 300" says 0-200.
      said = "took " + range_text({taken.offset, taken.offset + taken.length}) + " " +
             then_text(taken.after);
    } else if (verb == "refuse") {
      book.ended(id, range_book::ending::refused, now, now + milliseconds(b));
    } else if (verb == "whole-stream") {
      book.ended(id, range_book::ending::ranges_refused, now);
    } else if (verb == "fail") {
      book.ended(id, range_book::ending::failed, now, now + milliseconds(b));
    } else if (verb == "end") {
      book.ended(id, range_book::ending::whole, now);
    } else {
      // FAIL returns from play, so the rest of the script is not run after a misspelt verb.
      FAIL() << "no such event";
    }
    // Events other than "decide" and "receive" leave said empty, and their steps have to expect
    // "".
    EXPECT_EQ(said, one.said);
    if (!one.after.empty()) {
      EXPECT_EQ(picture(book), one.after);
    }
  }
}

// 800 bytes in four ranges of 200, none large enough to halve.
const range_book_rules four{.connections = 4,
                            .smallest_range = 150,
                            .longest_pause = 10s,
                            .slow_window = 1s,
                            .slow_ratio = 10,
                            .slow_retakes = 2};

// No script sends "answer 0", because connection 0 is receiving from the moment the book is made.
// This first decide leaves it 0-200 of the 800 bytes and starts three connections on the rest.
const std::vector<step> opening = {
    {"decide", "start c1 200-400, start c2 400-600, start c3 600-800",
     "c0 recv 0-200, c1 ask 200-400, c2 ask 400-600, c3 ask 600-800 | |"},
};

// Works on a copy of opening, so each script starts from the same four ranges, at t0, with c1 to
// c3 still asking.
std::vector<step> after_opening(std::vector<step> more) {
  std::vector<step> all = opening;
  all.insert(all.end(), more.begin(), more.end());
  return all;
}

// The first answer and its neighbours, in each order they may come.
TEST(RangeBook, FirstAnswerAndItsNeighbourInEveryOrder) {
  // What an answer does at the end of its range depends on what lies next: a neighbour still
  // asking pauses it, one already answered stops it, a waiting range is joined. In the joining
  // script "fail 1 5000" leaves 200-400 waiting with one failure; 250 bytes on c0 then fill 0-200
  // and 50 bytes of that range, so c0 owes 250-400 with that failure, and the 5 s no longer
  // matter. Refusals add no failure but lower the number of connections, down to one: after three,
  // four waiting ranges get a single start.
  const std::vector<script> scripts = {
      {"the first answer reaches its end before its neighbour answered: it waits, then is done",
       800, four,
       after_opening({
           {"receive 0 300", "took 0-200 paused",
            "c0 pause 200-200, c1 ask 200-400, c2 ask 400-600, c3 ask 600-800 | | whole 0-200"},
           {"decide", ""},
           {"answer 1", ""},
           {"decide", "cancel c0",
            "c1 recv 200-400, c2 ask 400-600, c3 ask 600-800 | | whole 0-200"},
       })},
      {"the neighbour answered first: the first answer stops at its end", 800, four,
       after_opening({
           {"answer 1", ""},
           {"receive 1 200", "took 200-400 finished"},
           {"receive 0 250", "took 0-200 stop",
            "c0 done 200-200, c1 done 400-400, c2 ask 400-600, c3 ask 600-800 | | whole 0-400"},
           {"end 0", ""},
           {"end 1", ""},
           {"decide", "", "c2 ask 400-600, c3 ask 600-800 | | whole 0-400"},
       })},
      {"the neighbour refused while the first answer waits: it goes on into that range", 800, four,
       after_opening({
           {"receive 0 200", "took 0-200 paused"},
           {"refuse 1", "",
            "c0 pause 200-200, c2 ask 400-600, c3 ask 600-800 | wait 200-400 | whole 0-200"},
           {"decide", "resume c0",
            "c0 recv 200-400, c2 ask 400-600, c3 ask 600-800 | | whole 0-200"},
           {"receive 0 300", "took 200-400 paused"},
       })},
      {"the neighbour late: the pause ends at its bound and the neighbour goes on alone", 800, four,
       after_opening({
           {"receive 0 200", "took 0-200 paused"},
           {"at 9999", ""},
           {"decide", ""},
           {"at 10000", ""},
           {"decide", "cancel c0",
            "c1 ask 200-400, c2 ask 400-600, c3 ask 600-800 | | whole 0-200"},
           // Its neighbour cut later: its range is asked afresh, never as an empty one.
           {"fail 1 0", ""},
           {"decide", "start c4 200-400"},
       })},
      {"a paused connection ended from outside owes nothing: nothing is asked for it", 800, four,
       after_opening({
           {"receive 0 200", "took 0-200 paused"},
           {"fail 0 1000", "", "c1 ask 200-400, c2 ask 400-600, c3 ask 600-800 | | whole 0-200"},
           {"decide", ""},
       })},
      {"the neighbour cut: its range waits out the pause with one failure", 800, four,
       after_opening({
           {"answer 1", ""},
           {"receive 1 50", "took 200-250 more"},
           {"fail 1 1000", "",
            "c0 recv 0-200, c2 ask 400-600, c3 ask 600-800 | wait 250-400 !1 @1000 | whole "
            "200-250"},
           {"decide", ""},
           {"at 1000", ""},
           {"decide", "start c4 250-400",
            "c0 recv 0-200, c2 ask 400-600, c3 ask 600-800, c4 ask 250-400 !1 | | whole 200-250"},
       })},
      {"a range that failed is joined by the answer that reaches it, its failures with it", 800,
       four,
       after_opening({
           {"answer 1", ""},
           {"fail 1 5000", ""},
           {"receive 0 250", "took 0-250 more",
            "c0 recv 250-400 !1, c2 ask 400-600, c3 ask 600-800 | | whole 0-250"},
       })},
      {"the extra connections refused: the first answer fetches the whole stream alone", 800, four,
       after_opening({
           {"refuse 1", ""},
           {"refuse 2", ""},
           {"whole-stream 3", ""},
           {"decide", "", "c0 recv 0-200 | wait 200-400, 400-600, 600-800 |"},
           {"receive 0 800", "took 0-800 finished", "c0 done 800-800 | | whole 0-800"},
       })},
      {"the last connection refused: the book keeps one connection and its range waits for it", 800,
       four,
       after_opening({
           {"refuse 1", ""},
           {"refuse 2", ""},
           {"refuse 3", ""},
           {"fail 0 0", ""},
           {"decide", "start c4 0-200"},
           {"refuse 4", "", " | wait 0-200 !1, 200-400, 400-600, 600-800 |"},
           {"decide", "start c5 0-200"},
       })},
  };
  for (const script& each : scripts) play(each);
}

// Waits and counts: a Retry-After held in full while the others go on, the
// largest range halved with its failures, a trickle taken from its
// connection once others are idle.
TEST(RangeBook, WaitsHalvingAndASlowRange) {
  // The smallest range is 50 here in place of 150, so that ranges of 200 and 180 bytes can be
  // split.
  range_book_rules halving = four;
  halving.smallest_range = 50;
  // In the halving script two connections are free while 400-600 and 20-200 are owed. The larger,
  // 200 bytes, is cut at 500 and the other, 180 bytes, at 110; c6 takes 110-200 along with the
  // failure counted on c4. In the trickling script c0 brings 10 bytes in 1000 ms where the others
  // brought 200 each in 100 ms. Its rest is asked anew twice, as slow_retakes of 2 allows, and at
  // 3000 it stays with c5.
  const std::vector<script> scripts = {
      {"a 60 s Retry-After on one range is waited in full, whatever else happens", 800, four,
       after_opening({
           {"answer 2", ""},
           {"fail 2 60000", ""},
           {"answer 1", ""},
           {"receive 1 200", "took 200-400 finished"},
           {"end 1", ""},
           {"at 30000", ""},
           {"decide", "", "c0 recv 0-200, c3 ask 600-800 | wait 400-600 !1 @60000 | whole 200-400"},
           {"at 60000", ""},
           {"decide", "start c4 400-600"},
       })},
      {"a range refused with a Retry-After: taken on their way by the others at once, asked "
       "anew only after its wait",
       800, four,
       after_opening({
           {"refuse 3 60000", "",
            "c0 recv 0-200, c1 ask 200-400, c2 ask 400-600 | wait 600-800 "
            "@60000 |"},
           {"answer 1", ""},
           {"receive 1 200", "took 200-400 finished"},
           {"end 1", ""},
           {"decide", ""},
           {"at 60000", ""},
           {"decide", "start c4 600-800"},
       })},
      {"a free connection halves the largest range, failures and all", 800, halving,
       after_opening({
           {"fail 0 0", ""},
           {"decide", "start c4 0-200",
            "c1 ask 200-400, c2 ask 400-600, c3 ask 600-800, "
            "c4 ask 0-200 !1 | |"},
           {"answer 4", ""},
           {"receive 4 20", "took 0-20 more"},
           {"answer 3", ""},
           {"receive 3 200", "took 600-800 finished"},
           {"end 3", ""},
           {"answer 1", ""},
           {"receive 1 200", "took 200-400 finished"},
           {"end 1", ""},
           {"decide", "start c5 500-600, start c6 110-200",
            "c2 ask 400-500, c4 recv 20-110 !1, c5 ask 500-600, c6 ask 110-200 !1 | | whole 0-20, "
            "200-400, 600-800"},
       })},
      {"a trickling range among fast ones is asked again by a free connection", 800, four,
       after_opening({
           {"answer 1", ""},
           {"answer 2", ""},
           {"answer 3", ""},
           {"at 100", ""},
           {"receive 1 200", "took 200-400 finished"},
           {"receive 2 200", "took 400-600 finished"},
           {"receive 3 200", "took 600-800 finished"},
           {"end 1", ""},
           {"end 2", ""},
           {"end 3", ""},
           {"at 500", ""},
           {"receive 0 5", "took 0-5 more"},
           {"decide", ""},
           {"at 1000", ""},
           {"receive 0 5", "took 5-10 more"},
           {"decide", "cancel c0, start c4 10-200", "c4 ask 10-200 | | whole 0-10, 200-800"},
           // As slow again: asked again once more, then left alone.
           {"answer 4", ""},
           {"at 2000", ""},
           {"decide", "cancel c4, start c5 10-200"},
           {"answer 5", ""},
           {"at 3000", ""},
           {"decide", ""},
       })},
      {"connections equally slow are not taken for slow", 800, four,
       after_opening({
           {"answer 1", ""},
           {"fail 2 60000", ""},
           {"fail 3 60000", ""},
           {"at 500", ""},
           {"receive 0 50", "took 0-50 more"},
           {"receive 1 50", "took 200-250 more"},
           {"at 1000", ""},
           {"receive 0 50", "took 50-100 more"},
           {"receive 1 50", "took 250-300 more"},
           {"decide", ""},
       })},
  };
  for (const script& each : scripts) play(each);
}

// ---- Random runs ----

// One stream as the shell sees it, driven by random events, with the bytes
// written counted one by one.
struct random_stream {
  // The book starts with one connection whose answer has already come. live has to start with the
  // same one, or check would fail after the first event.
  random_stream(std::uint64_t total, const range_book_rules& rules, book_time now, int attempts)
      : book(total, rules, now), writes(total, 0), attempts(attempts) {
    live[range_book::first_connection] = {.answered = true};
  }

  // What the shell itself knows of a connection, kept apart from the book's record so that check
  // can hold one against the other.
  struct try_state {
    bool answered = false;
    bool paused = false;
  };
  // A stream leaves running once and takes no events afterwards. whole is the one outcome for
  // which run demands that each byte was written exactly once.
  enum class ending { running, whole, started_over, failed };

  range_book book;
  // Indexed by byte offset, and a count instead of a flag, so that a second write of the same byte
  // is seen.
  std::vector<int> writes;
  std::map<range_book::connection_id, try_state> live;
  // How many failures of one range end the stream: with 3, a range may fail twice and be asked
  // again, and the third failure is the end.
  int attempts;
  ending end = ending::running;
};

// Plays the shell's part against one or two books: random_event picks an event for a stream,
// carry_out and try_failed do what the shell would, and check compares the book with live and
// writes. The choices are drawn from random_, so a seed fixes the run; how
// uniform_int_distribution maps its numbers is left to the standard library, so a seed is sure to
// replay only with the same one.
class book_runs {
 public:
  explicit book_runs(std::uint64_t seed) : random_(seed) {}

  // One run of one or two streams; false once a check failed.
  void run() {
    now_ = t0;
    streams_.clear();
    const int count = pick(1, 2);
    for (int i = 0; i < count; ++i) {
      const auto total = static_cast<std::uint64_t>(pick(1, 1200));
      // smallest_range reaches total at most, and total may be a single byte. The members of a
      // braced list are initialised in order, so a seed draws these rules in the same sequence.
      const range_book_rules rules{
          .connections = pick(1, 8),
          .smallest_range = static_cast<std::uint64_t>(pick(1, static_cast<int>(total))),
          .longest_pause = milliseconds(pick(0, 3000)),
          .slow_window = milliseconds(pick(1, 2000)),
          .slow_ratio = pick(1, 20),
          .slow_retakes = pick(0, 3)};
      streams_.emplace_back(total, rules, now_, pick(1, 6));
    }
    // May be 0, in which case the run goes straight to the part without faults.
    const int faulty_steps = pick(0, 400);
    for (int step = 0; step < faulty_steps && running(); ++step) {
      random_event(streams_[pick(0, count - 1)], true);
      for (auto& each : streams_) check(each);
      // An ASSERT in a helper returns from that helper only. Without this test the run would go on
      // with state that has already gone wrong.
      if (::testing::Test::HasFailure()) return;
    }
    // Then without faults: every stream must come to an end.
    for (int step = 0; step < 100000 && running(); ++step) {
      // With faults off, random_event does not reach try_failed, so a stream still running can
      // only end whole. The bound on the steps turns a book that makes no progress into a failed
      // check below, not into a test that hangs.
      random_event(streams_[pick(0, count - 1)], false);
      for (auto& each : streams_) check(each);
      if (::testing::Test::HasFailure()) return;
    }
    for (auto& each : streams_) {
      EXPECT_NE(each.end, random_stream::ending::running) << "a stream never ended";
      const bool all_once =
          std::all_of(each.writes.begin(), each.writes.end(), [](int count) { return count == 1; });
      // A stream that started over or failed may lack bytes, so the count is held against whole
      // ones only.
      if (each.end == random_stream::ending::whole) {
        EXPECT_TRUE(all_once);
      }
    }
  }

 private:
  // Both ends are included, and low must not exceed high.
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  bool chance(int percent) { return pick(1, 100) <= percent; }

  bool running() const {
    return std::any_of(streams_.begin(), streams_.end(),
                       [](const auto& each) { return each.end == random_stream::ending::running; });
  }

  template <typename Filter>
  std::optional<range_book::connection_id> any_live(const random_stream& s, Filter filter) {
    // std::map walks the ids in ascending order, so the same draw picks the same connection when a
    // seed is replayed. If nothing passes the filter the result is empty and the event does
    // nothing.
    std::vector<range_book::connection_id> ids;
    for (const auto& [id, each] : s.live)
      if (filter(id, each)) ids.push_back(id);
    if (ids.empty()) return std::nullopt;
    return ids[static_cast<std::size_t>(pick(0, static_cast<int>(ids.size()) - 1))];
  }

  void carry_out(random_stream& s) {
    // Both are read before decide, which itself starts and cancels connections.
    const std::size_t before = s.book.running();
    const int allowed = s.book.allowed();
    for (const auto& order : s.book.decide(now_)) {
      switch (order.what) {
        case range_book::order::kind::start: {
          ASSERT_LT(order.asked.from, order.asked.end) << "an empty or inverted range asked";
          ASSERT_LE(order.asked.end, s.book.total());
          for (auto at = order.asked.from; at < order.asked.end; ++at)
            ASSERT_EQ(s.writes[at], 0) << "byte " << at << " asked again after it came";
          ASSERT_FALSE(s.live.contains(order.connection));
          // Neither answered nor paused: bytes can come on it only after an answer event has
          // chosen it.
          s.live[order.connection] = {};
          break;
        }
        case range_book::order::kind::resume:
          ASSERT_TRUE(s.live.contains(order.connection));
          ASSERT_TRUE(s.live[order.connection].paused);
          s.live[order.connection].paused = false;
          break;
        case range_book::order::kind::cancel:
          // A cancelled connection is not reported back through ended. The book drops it when it
          // gives the order, as the scripts' pictures after "cancel c0" show.
          ASSERT_TRUE(s.live.erase(order.connection));
          break;
      }
    }
    // If more run than are allowed, decide may leave them running but must not add to them: 3
    // running with 1 allowed gives a limit of 3, while 1 running with 4 allowed gives 4.
    EXPECT_LE(s.book.running(), std::max<std::size_t>(before, static_cast<std::size_t>(allowed)));
  }

  // The shell's policy for a try that ended without its range, as
  // stream_parts has it.
  void try_failed(random_stream& s, range_book::connection_id id, bool before_answer) {
    // A copy, taken while the book still holds the connection, because ended changes the book and
    // the owed range and failures decide what follows.
    const auto view = *s.book.connection(id);
    s.live.erase(id);
    // A connection that owes nothing has delivered its range, so losing it costs no failure and
    // leaves nothing to ask again.
    if (view.owed.size() == 0) {
      s.book.ended(id, range_book::ending::whole, now_);
      return;
    }
    // The book has not been told of this end yet, so more than one running means that another
    // connection is left to carry on. Such a refusal does not count as a failure of the range.
    if (before_answer && s.book.running() > 1) {
      s.book.ended(id,
                   chance(20) ? range_book::ending::ranges_refused : range_book::ending::refused,
                   now_, now_ + milliseconds(pick(0, 2000)));
      return;
    }
    // The only connection was refused: the stream may start over, or else the refusal counts as an
    // ordinary failure below.
    if (before_answer && chance(30)) {
      s.end = random_stream::ending::started_over;
      return;
    }
    // failures does not include this one yet, hence the 1: with attempts at 1 the first failure
    // ends the stream.
    if (view.failures + 1 >= s.attempts) {
      s.end = random_stream::ending::failed;
      return;
    }
    s.book.ended(id, range_book::ending::failed, now_, now_ + milliseconds(pick(0, 4000)));
  }

  void random_event(random_stream& s, bool faults) {
    if (s.end != random_stream::ending::running) return;
    // Noticed only at the stream's next event, so check still sees the book once after the last
    // byte came, with the stream counted as running.
    if (s.book.whole()) {
      s.end = random_stream::ending::whole;
      return;
    }
    ASSERT_FALSE(s.book.stuck()) << "bytes left that nobody will fetch";
    // Of ten equally likely draws, two carry out the book's orders, two concern an answer, three
    // bring bytes, one breaks a connection and two move the clock.
    const int kind = pick(0, 9);
    if (kind <= 1) {
      carry_out(s);
    } else if (kind <= 3) {
      const auto id = any_live(s, [](auto, const auto& each) { return !each.answered; });
      if (!id) return;
      // Without faults the answer is accepted; with them about one in four goes to try_failed
      // instead.
      if (!faults || chance(75)) {
        s.book.answered(*id, now_);
        s.live[*id].answered = true;
      } else {
        try_failed(s, *id, true);
      }
    } else if (kind <= 6) {
      const auto id =
          any_live(s, [](auto, const auto& each) { return each.answered && !each.paused; });
      if (!id) return;
      if (s.book.connection(*id)->now == state::done) {
        // Its answer ends, or is stopped past its range.
        s.live.erase(*id);
        s.book.ended(*id, range_book::ending::whole, now_);
        return;
      }
      // Copied before receive, which moves the beginning of what is owed.
      const auto owed = s.book.connection(*id)->owed;
      // From 1 byte to a little over twice what is owed: 10 bytes owed allow 1 to 22. The surplus
      // makes answers run past their range, into a waiting one or up against a neighbour.
      const auto available =
          static_cast<std::uint64_t>(pick(1, 2 * static_cast<int>(owed.size()) + 2));
      const auto taken = s.book.receive(*id, available, now_);
      ASSERT_EQ(taken.offset, owed.from) << "bytes written elsewhere than they came";
      // The limit is what came, not what was owed, since an answer that runs on into a waiting
      // range takes more than its own.
      ASSERT_LE(taken.length, available);
      for (auto at = taken.offset; at < taken.offset + taken.length; ++at)
        ASSERT_EQ(++s.writes[at], 1) << "byte " << at << " written twice";
      // finished and stop need no note here: the book then holds the connection as done, and a
      // later draw of this kind ends it.
      if (taken.after == then::paused) s.live[*id].paused = true;
    } else if (kind == 7) {
      if (!faults) return;
      const auto id = any_live(s, [](auto, const auto&) { return true; });
      // answered is read for the argument before try_failed erases the entry. A paused connection
      // may be drawn as well; it owes nothing and ends as whole.
      if (id) try_failed(s, *id, !s.live[*id].answered);
    } else {
      // Time passes; with nothing running, the shell sleeps until the book's wake.
      const auto wake = s.book.wake_at();
      // With no connection left only a wait can end, so the clock jumps to it. The max keeps time
      // from running backwards when that moment has already passed.
      if (s.live.empty() && wake) {
        now_ = std::max(now_, *wake);
      } else {
        now_ += milliseconds(pick(0, 1500));
      }
    }
  }

  void check(const random_stream& s) {
    // try_failed left these books untold of the last end, so book and live no longer agree.
    if (s.end == random_stream::ending::started_over || s.end == random_stream::ending::failed)
      return;
    // The whole bytes, the bytes owed and the ranges that wait divide the
    // stream between them.
    std::vector<byte_range> parts = s.book.covered();
    for (const auto& each : s.book.connections()) {
      // An empty range would have no fixed place among the sorted parts: 200-200 placed after
      // 200-400 would look like an overlap, starting at 200 where 400 is expected.
      if (each.owed.size() > 0) parts.push_back(each.owed);
      if (each.now == state::paused || each.now == state::done) {
        EXPECT_EQ(each.owed.size(), 0u) << "a paused or done connection owes bytes";
      }
      // Halving may shorten what it owes, never move where it begins.
      if (each.now == state::asking) {
        EXPECT_EQ(each.owed.from, each.asked.from);
        EXPECT_LE(each.owed.end, each.asked.end);
      }
      EXPECT_TRUE(s.live.contains(each.id)) << "the book holds a connection the shell ended";
    }
    for (const auto& each : s.book.waiting()) {
      EXPECT_LT(each.range.from, each.range.end) << "an empty range waits";
      parts.push_back(each.range);
    }
    // Once sorted, the parts must follow one another: with 0-10 whole, 10-200 owed and 200-400
    // waiting, at goes from 0 to 10, 200 and 400, which must be the total.
    std::sort(parts.begin(), parts.end(),
              [](const byte_range& a, const byte_range& b) { return a.from < b.from; });
    std::uint64_t at = 0;
    for (const auto& each : parts) {
      ASSERT_EQ(each.from, at) << "a gap or an overlap at byte " << at << ": " << picture(s.book);
      at = each.end;
    }
    ASSERT_EQ(at, s.book.total()) << picture(s.book);
    // The reverse of the test made for each connection above; together they require book and live
    // to hold the same ids.
    for (const auto& [id, each] : s.live)
      EXPECT_TRUE(s.book.connection(id)) << "the shell runs a connection the book forgot";
    // Whole exactly when every byte came once.
    std::uint64_t written = 0;
    for (const auto& each : s.book.covered())
      for (auto byte = each.from; byte < each.end; ++byte) {
        EXPECT_EQ(s.writes[byte], 1) << "byte " << byte << " counted whole, not written once";
        ++written;
      }
    // Covered bytes were each found to have a count of 1, so equal totals mean that no byte
    // outside the covered ranges was written once.
    const auto ones = static_cast<std::uint64_t>(std::count(s.writes.begin(), s.writes.end(), 1));
    EXPECT_EQ(written, ones) << "bytes written that the book does not count";
    EXPECT_EQ(s.book.whole(), ones == s.book.total());
  }

  std::mt19937_64 random_;
  // One clock for the streams of a run: time that passes in an event of one stream also runs down
  // the waits and pauses of the other.
  book_time now_;
  std::vector<random_stream> streams_;
};

// Thousands of random runs, each of one or two streams on one clock, as the
// job will fetch audio and video at once. KAVREL_BOOK_SEED replays a run.
TEST(RangeBook, RandomRunsKeepEveryByteOnceAndEndWholeOnlyWhenCovered) {
  // Each run has a seed of its own, the first one plus its number, and a failure names that seed:
  // starting from 500, run 7 names 507. Given 507 through the variable, the test makes one run,
  // number 0, with 507 again.
  std::uint64_t seed = std::random_device{}();
  if (const char* given = std::getenv("KAVREL_BOOK_SEED")) seed = std::stoull(given);
  const int runs = std::getenv("KAVREL_BOOK_SEED") ? 1 : 3000;
  for (int run = 0; run < runs; ++run) {
    const std::uint64_t this_seed = seed + static_cast<std::uint64_t>(run);
    SCOPED_TRACE("replay with KAVREL_BOOK_SEED=" + std::to_string(this_seed));
    book_runs(this_seed).run();
    // Stops at the first failing run, so that the output names a single seed to replay.
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace kavrel
