#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "net/http.h"
#include "net/stream_answer.h"
#include "net/transfer.h"

namespace kavrel {

// One stream over several connections at once: its first answer goes on
// with the first range, and further connections each ask for one range
// (Range with If-Range, the body as it is) and write it at its place. Every
// part must be exactly the range asked for, of the same version, or the
// stream starts over. A connection that finishes its range takes the next
// one waiting, or half of the largest one left. A connection refused before
// it answered leaves one connection fewer for the stream and its range to
// the others; a part that fails once begun is asked again by the one retry
// policy, its range waiting out the pause while the others go on.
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
  // nothing of it yet.
  stream_parts(const stream& of, running_tries& tries, running_tries::try_id first);
  ~stream_parts();
  stream_parts(const stream_parts&) = delete;
  stream_parts& operator=(const stream_parts&) = delete;

  // The first answer's body and end, passed on by its receiver.
  try_verdict first_body(std::string_view bytes);
  try_verdict first_end();

  // Runs every part until the stream is whole ({answered, 200}), until one
  // of its answers shows it must start over (resume_mismatch), or until the
  // only connection left is refused for good ({answered, status}). Throws
  // request_error when a part gives up. `first_ended`: the first answer's
  // try, when it ended before the others began.
  try_report run(const std::optional<running_tries::ended>& first_ended);

  // The bytes of the stream written so far.
  std::uint64_t received() const { return received_; }

  class connection;

 private:
  struct piece {
    std::uint64_t next = 0, end = 0;  // the bytes [next, end) are still to come
    connection* holder = nullptr;     // the connection that fetches it, if any
    int failures = 0;                 // its tries that failed once begun
    std::chrono::steady_clock::time_point not_before{};
    bool asked = false;  // a connection has been started for it
  };
  friend class connection;

  void fill();
  piece* waiting_piece();
  piece* steal();
  void start(piece& part);
  void write(std::uint64_t offset, std::string_view bytes);
  // The range that begins where `before` ends, none of it fetched yet.
  piece* piece_after(const piece& before);
  void remove(piece& part);
  // The range after `part` joins it when it waits for a connection after
  // one was refused, failed or dropped.
  bool join_next(piece& part);
  // Whether the connection that reached the end of `part` must wait: the
  // range after it is not asked for yet, or its connection has not answered.
  bool next_undecided(const piece& part);
  // Settles the connections that wait at the end of their range: done when
  // the range after is being fetched, on into it when it was refused.
  void settle_held();
  void drop_cancelled();
  std::optional<try_report> ended(running_tries::try_id id, const try_report& report);
  std::optional<std::chrono::steady_clock::time_point> next_due() const;

  stream of_;
  running_tries& tries_;
  std::list<piece> pieces_;
  std::map<running_tries::try_id, std::unique_ptr<connection>> connections_;
  connection* first_ = nullptr;
  int allowed_;
  std::uint64_t received_ = 0;
  std::optional<try_report> restart_;
};

}  // namespace kavrel
