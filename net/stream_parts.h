#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "net/http.h"
#include "net/range_book.h"
#include "net/stream_answer.h"
#include "net/stream_clock.h"
#include "net/transfer.h"

namespace kavrel {

// One stream over several connections at once, the shell around its
// range_book: it carries the book's orders to libcurl (start a connection
// for a range, with Range and If-Range and the body as it is; resume a
// paused one; cancel one) and libcurl's events to the book (an answer
// accepted, bytes arrived, a try ended). Every part must be exactly the
// range asked for, of the same version, or the stream starts over. The
// stream is whole when the book covers every byte, never because a count
// adds up.
//
// What the book decides: its first answer goes on with the first range; a
// connection that finishes its range takes the next one waiting, or half of
// the largest one left; one that reaches the end of its range while the
// connection asking for the range after has not been answered waits,
// paused, for that answer (going on into the range if it is refused), no
// longer than transfer_limits::longest_pause; once connections are idle, a
// connection far slower than the others is closed and the rest of its
// range asked again. A connection refused before it answered leaves one
// connection fewer for the stream and its range to the others; a part that
// fails once begun is asked again by the one retry policy, its range
// waiting out the pause (a Retry-After in full, up to the longest allowed,
// reckoned in the stream_clock) while the others go on, its failures
// counted with the range wherever it goes.
//
// Several streams may share one try_runner: each owns only its own tries
// (owns), and a driver (running_streams) hands each ended try to its
// stream, calls advance() after every event and wakes by the earliest
// wake_at().
class stream_parts {
 public:
  // What every part belongs to.
  struct stream {
    const std::string& url;
    const header_list& headers;
    const transfer_limits& limits;
    const retry_listener& on_retry;
    stream_sink& sink;
    std::uint64_t total;
    stream_version version;
  };

  // Whether a first answer of `total` bytes is worth spreading over
  // several connections, and may be.
  static bool worth_it(const transfer_limits& limits, std::uint64_t total,
                       const response_headers& headers, const stream_version& version);

  // The first answer, try `first` of `tries`, has begun the body and sent
  // nothing of it yet. `clock` tells the time of every event and takes
  // every wait.
  stream_parts(const stream& of, try_runner& tries, try_runner::try_id first,
               stream_clock& clock);
  ~stream_parts();
  stream_parts(const stream_parts&) = delete;
  stream_parts& operator=(const stream_parts&) = delete;

  // The first answer's body and end, passed on by its receiver.
  try_verdict first_body(std::string_view bytes);
  try_verdict first_end();

  // The parts end when the stream is whole ({answered, 200}), when one of
  // its answers shows it must start over (resume_mismatch; also when the
  // book is left with bytes nobody can fetch), or when the only connection
  // left is refused for good ({answered, status}); ended() throws
  // request_error when a part gives up.
  bool owns(try_runner::try_id id) const { return connections_.contains(id); }
  // A try of this stream ended: a report when that ends the stream.
  std::optional<try_report> ended(try_runner::try_id id, const try_report& report);
  // Carries out what the book decides now: a report when the stream ended.
  std::optional<try_report> advance();
  // The connections it holds, and how many it may hold now (range_book::limit).
  std::size_t running() const { return connections_.size(); }
  void limit(int connections) { book_.limit(connections); }
  // When advance() has something to do without another event.
  std::optional<stream_clock::time_point> wake_at() const { return book_.wake_at(); }
  // Ends every try of the stream still running.
  void cancel_all();

  class connection;

 private:
  friend class connection;

  void start(const range_book::order& order);
  try_runner::try_id try_of(range_book::connection_id id) const;
  void write(std::uint64_t offset, std::string_view bytes);

  stream of_;
  try_runner& tries_;
  stream_clock& clock_;
  range_book book_;
  std::map<try_runner::try_id, std::unique_ptr<connection>> connections_;
  connection* first_ = nullptr;
  std::uint64_t progress_ = 0;  // bytes written, for the progress shown and nothing else
  std::optional<try_report> restart_;
};

}  // namespace kavrel
