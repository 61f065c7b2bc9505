#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <vector>

// Who fetches which bytes of one stream fetched over several connections:
// plain data, no libcurl, no clock, no I/O. Time comes in with each event,
// so that a table of events can drive it.

namespace kavrel {

using book_time = std::chrono::steady_clock::time_point;

// The bytes [from, end) of a stream.
struct byte_range {
  std::uint64_t from = 0, end = 0;
  std::uint64_t size() const { return end - from; }
  bool operator==(const byte_range&) const = default;
};

// What the book decides by. The program fills it from transfer_limits (the
// fields of the same meaning there say what the shipped values are and why);
// tests give their own. Left as they are, the rules make a book of one
// connection that never takes a range for slow.
struct range_book_rules {
  // Connections at once, the first answer's included.
  int connections = 1;
  // No range is halved into parts smaller than this.
  std::uint64_t smallest_range = 1;
  // The longest a connection waits, paused at the end of its range, for the
  // connection that asked for the range after to be answered.
  std::chrono::milliseconds longest_pause{};
  // A connection is measured over windows of this length, and taken for
  // slow when its last window brought less than 1/slow_ratio of the median
  // of the others' figures.
  std::chrono::milliseconds slow_window = std::chrono::seconds(1);
  int slow_ratio = 0;
  // How often one range is taken from a slow connection: a server slow for
  // every connection is not asked over and over.
  int slow_retakes = 0;
};

// The book of one stream of `total` bytes. It knows which bytes are whole
// (arrived once, through an answer that was accepted), which are held by a
// connection and which wait for one (and until when, and how often they
// failed), and says what to ask next. Connections are named by the book.
//
// The book holds, at every moment, that the whole bytes, the ranges the
// connections still owe and the ranges that wait divide [0, total) between
// them without a gap or an overlap: so no range is ever asked twice, nor
// empty, nor a byte written twice, and the stream is whole exactly when
// every byte is.
class range_book {
 public:
  using connection_id = std::uint32_t;

  // One connection's life: asked (no answer accepted yet), receiving its
  // range, paused at the end of its range until the range after is decided
  // (its answer held back), done (its range whole, its answer ending).
  enum class state { asking, receiving, paused, done };

  // A stream whose first answer, asked for all of it, was accepted at `now`:
  // that connection (first_connection) holds the first of the ranges the
  // stream is cut into, one for each connection allowed.
  range_book(std::uint64_t total, const range_book_rules& rules, book_time now);

  static constexpr connection_id first_connection = 0;

  // What the shell must do for the book.
  struct order {
    enum class kind {
      start,   // a new connection `connection` asks for `asked` (never empty)
      resume,  // a paused connection goes on into the range after
      cancel,  // a connection ends now, unasked by the server: forgotten by the book
    };
    kind what;
    connection_id connection;
    byte_range asked{};
  };
  // What to do now: the paused connections settled (on, done, or released at
  // their bound), and free connections given a range that waits, half of the
  // largest range held, or the rest of a slow connection's range.
  std::vector<order> decide(book_time now);
  // When decide() may have something new to do without another event:
  // nothing when only an event can change it.
  std::optional<book_time> wake_at() const;

  // The connection's answer was accepted as a part of the stream.
  void answered(connection_id id, book_time now);

  // `available` bytes came on a receiving connection's answer, following the
  // bytes before. The book takes the first `length` of them, which belong
  // at `offset`, and counts them whole; the shell writes exactly those.
  struct portion {
    std::uint64_t offset = 0, length = 0;
    enum class then {
      more,      // the connection goes on
      finished,  // its range is whole and its answer ends there
      stop,      // its range is whole and its answer goes on: close it
      paused,    // its range is whole: hold the rest back until decide() resumes or cancels it
    };
    then after = then::more;
  };
  portion receive(connection_id id, std::uint64_t available, book_time now);

  // How a connection's try ended.
  enum class ending {
    whole,           // it owes no byte (its range is whole): nothing to ask again
    refused,         // refused before its answer was accepted: one connection fewer, its
                     // range asked again no sooner than `retry_at` (its Retry-After)
    ranges_refused,  // answered with the whole stream: the stream keeps one connection
    failed,          // its range waits until `retry_at`, one failure more
  };
  // Whatever it owed waits for another connection, with its failures.
  void ended(connection_id id, ending how, book_time now, book_time retry_at = {});

  // Every byte of [0, total) arrived once through an accepted answer.
  bool whole() const;
  // Nothing is held or waits, yet the stream is not whole: only a fault of
  // the book could lead here, and the stream must start over.
  bool stuck() const;

  // The book as it stands, for the shell and for tests.
  struct connection_view {
    connection_id id;
    state now;
    byte_range owed;   // the bytes it will still write
    byte_range asked;  // what it asked the server for
    int failures;      // of the range it holds
  };
  struct waiting_view {
    byte_range range;
    int failures;
    book_time not_before;
  };
  std::optional<connection_view> connection(connection_id id) const;
  std::vector<connection_view> connections() const;
  std::vector<waiting_view> waiting() const;
  std::vector<byte_range> covered() const;
  std::size_t running() const { return connections_.size(); }
  int allowed() const { return allowed_; }

  // The connections this stream may hold now, whatever its rules allow:
  // streams that share a host share its connections. Under what it holds,
  // no connection is started and a range that waits is taken on by the
  // answer that reaches it; none is ended for it.
  void limit(int connections) { limit_ = std::max(1, connections); }
  std::uint64_t total() const { return total_; }

 private:
  struct held_range {
    state now = state::asking;
    std::uint64_t at = 0, end = 0;  // owed: [at, end)
    byte_range asked{};
    int failures = 0;
    int retakes = 0;
    book_time since{};  // asked, answered or paused at
    // Its speed: the bytes of the window that began at window_start, and
    // the figure of the last whole window, in bytes per second.
    book_time window_start{};
    std::uint64_t window_bytes = 0;
    std::optional<double> rate{};
    std::uint64_t received = 0;
  };
  struct waiting_range {
    std::uint64_t end = 0;
    int failures = 0;
    int retakes = 0;
    book_time not_before{};
    bool asked_before = false;  // a connection held it once, and no longer
  };
  enum class next_step { join, wait, done };

  held_range& held(connection_id id);
  bool free_connection() const;
  next_step after_range(const held_range& part) const;
  void join_after(held_range& part);
  void cover(std::uint64_t from, std::uint64_t end);
  void forget(connection_id id, book_time now);
  void give_back(held_range& part, book_time not_before, int failures);
  void roll_window(held_range& part, book_time now);
  std::optional<connection_id> slow_connection() const;
  void start(std::vector<order>& orders, byte_range range, int failures, int retakes,
             book_time now);

  std::uint64_t total_;
  range_book_rules rules_;
  int allowed_;
  int limit_ = std::numeric_limits<int>::max();
  connection_id next_id_ = first_connection + 1;
  std::map<connection_id, held_range> connections_;
  std::map<std::uint64_t, waiting_range> waiting_;  // by first byte
  std::map<std::uint64_t, std::uint64_t> covered_;  // whole bytes [first, end), merged
  std::vector<double> ended_rates_;                 // of the connections that ended, the last few
};

}  // namespace kavrel
