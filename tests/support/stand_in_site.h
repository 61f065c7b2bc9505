#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/unique_fd.h"

namespace kavrel::testing {

// One row of the stand-in site's table: how to answer requests for one exact target. Every
// member has a default initializer so rows can be written with designated initializers
// without -Wmissing-field-initializers noise.
struct route {
  std::string path{};  // exact request target, query included if any
  int status = 200;
  // Sent as given, after the headers the site adds itself. A Content-Length here replaces the
  // site's own, which lets a test make the server lie about the length.
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};                 // may be binary
  std::filesystem::path body_file{};  // if set, streamed from disk instead of `body`
  bool send_length = true;            // false: the body ends when the connection closes
  bool gzip = false;                  // Content-Length is then the gzipped size
  bool honour_range = false;          // answer "Range: bytes=N-" (or N-M) with 206
  // With honour_range: a Range is answered with 206 but with the whole body from byte 0 and
  // no Content-Range, as a broken cache may.
  bool range_from_the_start = false;
  // Gzip only: the encoded body cut to this many bytes, Content-Length saying so (a gzip
  // stream that never reaches its trailer, sent "whole"). A fault: see faulty_requests.
  std::optional<std::size_t> gzip_cut_to{};
  // The body sent over and over, without a length, until the client hangs up.
  bool endless = false;
  // Not HTTP at all: these bytes, then the connection is closed.
  std::optional<std::string> raw_answer{};
  std::string redirect_to{};  // non-empty: 302 to here, `status` ignored

  // Faults, applied to the first `faulty_requests` hits of this row only.
  std::optional<std::size_t> cut_after{};    // N body bytes of a full-length answer, then FIN
  std::optional<std::size_t> reset_after{};  // N body bytes, then a TCP reset
  std::optional<std::chrono::milliseconds> stall_after_headers{};  // headers, silence, close
  bool close_before_headers = false;  // read the request, close without answering
  // A trickle: the body in pieces of this many bytes with trickle_pause between them.
  std::optional<std::size_t> trickle_piece{};
  std::chrono::milliseconds trickle_pause{0};
  std::size_t faulty_requests = SIZE_MAX;
  // Set: the hits after the first `faulty_requests` are answered with this status instead,
  // whole bodies without ranges (a refusal once a signed address expired, or a server error
  // that passes).
  std::optional<int> status_after_faults{};
  // Set: the hits after the first `faulty_requests` get this body and these headers instead
  // (the stream changed on the server meanwhile). A Range whose If-Range does not match the
  // ETag now sent is answered with the whole body, as HTTP says.
  std::optional<std::string> body_after_faults{};
  std::optional<std::vector<std::pair<std::string, std::string>>> headers_after_faults{};
  // With honour_range: If-Range is not looked at, every Range answered from the body now
  // served (a server or cache that ignores If-Range, which many do). Otherwise an If-Range
  // that does not name the row's ETag (or, without one, its Last-Modified) gets the whole body.
  bool ignore_if_range = false;
  // With honour_range: ranged answers name this total in their Content-Range instead of the
  // body's size.
  std::optional<std::size_t> content_range_total{};

  // Ranged requests (those with a Range header), as further connections of a
  // download ask: answered with this status (a small body, these headers,
  // no range) or, with ranged_reset, the connection reset unanswered.
  std::optional<int> ranged_status{};
  std::vector<std::pair<std::string, std::string>> ranged_headers{};
  bool ranged_reset = false;
  // Set: the faults above (cut_after, reset_after, stall_after_headers,
  // trickle_piece, the first `faulty_requests` such hits) apply to the ranged
  // requests whose range begins at this byte, and to no other request; such
  // an answer sends faulty_headers (if set) in place of `headers`, and names
  // faulty_range_total (if set) as its Content-Range total.
  std::optional<std::size_t> fault_range_from{};
  std::optional<std::vector<std::pair<std::string, std::string>>> faulty_headers{};
  std::optional<std::size_t> faulty_range_total{};
  // Set with fault_range_from: such a request is answered only once this
  // many ranged requests for the row have come (or ten seconds have
  // passed), so that a test knows the download asked for another range
  // while this one was still unanswered.
  std::size_t faulty_answer_after_ranged = 0;
  // Set with fault_range_from: such a request is refused with this status
  // (a small body, faulty_headers if set), as ranged_status refuses all.
  std::optional<int> faulty_status{};
  // An answer to a request without a Range sends its headers, then waits
  // with its body until this many ranged requests for the row have come
  // (or ten seconds have passed), so that a test knows the download asked
  // for its ranges before the first answer went on.
  std::size_t hold_until_ranged = 0;
  // The delivery shape below for answers without a Range only: a first
  // answer slower than the ranged ones, so that a test knows the ranged
  // answers are in before the first answer reaches their bytes.
  bool pace_whole_only = false;

  // Set: the answer waits, before its headers (hold_from unset) or after
  // hold_from bytes of its body, until the event named has happened on the
  // site (ten seconds at most): "asked <path>" (the Nth request for it
  // came, N from hold_count) or "sent <path>" (an answer to it was sent
  // whole), so that a test knows the streams of a job overlap.
  std::optional<std::string> hold_until{};
  std::size_t hold_count = 1;
  std::optional<std::size_t> hold_from{};

  // Delivery shape: body written in pieces of at most `write_size` bytes with a pause between
  // them; 0 means as fast as possible.
  std::size_t write_size = 0;
  std::chrono::milliseconds write_pause{0};
};

struct recorded_request {
  std::string method{}, target{};
  std::vector<std::pair<std::string, std::string>> headers{};  // in order received, names as sent
};

// HTTP/1.1 server on 127.0.0.1 with an ephemeral port, living inside the test process. Every
// answer carries "Connection: close" and the connection is closed after it, unless the site
// keeps connections open (keep_connections_open), as real servers do.
class stand_in_site {
 public:
  stand_in_site();
  ~stand_in_site();
  stand_in_site(const stand_in_site&) = delete;
  stand_in_site& operator=(const stand_in_site&) = delete;

  // A later row with the same path replaces the earlier one and starts its fault count afresh.
  void add(route r);
  std::string origin() const;  // "http://127.0.0.1:PORT"
  std::string url(std::string_view path) const;
  std::vector<recorded_request> requests() const;
  std::size_t hits(std::string_view path) const;  // requests received for this exact target
  // From now on a whole answer of known length leaves its connection open for the next request.
  void keep_connections_open();
  std::size_t connections() const;  // connections accepted so far
  // What happened, in order: "asked <target>" as each request came, "sent
  // <target>" as an answer was sent whole.
  std::vector<std::string> events() const;

 private:
  struct row {
    std::shared_ptr<const route> r;
    std::size_t served = 0;
    std::size_t ranged = 0;  // requests with a Range header
  };
  struct connection {
    unique_socket fd;  // guarded by conns_mutex_: the destructor shuts it down from another thread
    std::thread worker;
    bool done = false;
  };

  void accept_loop();
  void serve(connection& conn);
  // Answers one request; true when the connection may carry another.
  bool answer_one(connection& conn, bool& reset);
  // Waits until `count` ranged requests for the row at `path` have come, ten seconds at most.
  void wait_for_ranged(const std::string& path, std::size_t count);
  // Waits until `event` happened `count` times, ten seconds at most.
  void wait_for_event(const std::string& event, std::size_t count);
  void record(std::string event);
  void close_connection(connection& conn, bool reset);
  void reap_finished();
  // Sleeps for `d` unless the site is stopping; returns false if it is.
  bool pause(std::chrono::milliseconds d);

  unique_socket listener_;
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;
  std::map<std::string, row, std::less<>> routes_;
  std::vector<recorded_request> requests_;
  std::vector<std::string> events_;
  std::condition_variable request_came_;
  bool keep_alive_ = false;
  std::size_t connections_ = 0;

  std::mutex conns_mutex_;
  std::list<connection> conns_;

  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;

  std::thread acceptor_;
};

}  // namespace kavrel::testing
