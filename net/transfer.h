#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/body_decoder.h"
#include "net/error.h"
#include "net/http.h"
#include "net/retry.h"
#include "net/transfer_limits.h"
#include "net/web_session.h"

// The parts of a request that fetch_text and fetch_stream share: one try
// carried out by libcurl, and the retries around it.

namespace kavrel {

// Response headers of one answer, names lower-cased for lookup.
class response_headers {
 public:
  void add(std::string_view name, std::string_view value);
  void clear() { entries_.clear(); }
  std::optional<std::string_view> find(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

// Why a receiver stops a try early, in the words the retry line and the error show.
struct try_stop {
  try_outcome outcome = try_outcome::other;
  std::string detail;
};
using try_verdict = std::optional<try_stop>;

// Readies `decoder` for the encoding the answer's Content-Encoding names, or
// stops the try when it names one this program cannot decode.
try_verdict start_decoding(const response_headers& headers, std::optional<body_decoder>& decoder);

// Receives one try's answer. Each call may stop the try by returning a stop;
// an exception thrown ends the try and reaches the caller of run_try.
class try_receiver {
 public:
  virtual ~try_receiver() = default;
  // Once, before any body byte, when the status and headers are known.
  virtual try_verdict on_answer(long status, const response_headers& headers) = 0;
  // The body as it comes off the wire, any content encoding still on.
  virtual try_verdict on_body(std::string_view bytes) = 0;
  // The transfer has ended without a fault of its own.
  virtual try_verdict on_end() = 0;
};

// What one try asks for besides the address and the headers.
struct try_request {
  std::uint64_t range_from = 0;  // above 0, or with range_to: only the bytes from here on (Range)
  // Set: the last byte asked for (inclusive); otherwise to the end of the body.
  std::optional<std::uint64_t> range_to{};
  std::string if_range{};  // with a range: the validator the stream must still match (If-Range)
  // The body as it is, not encoded (Accept-Encoding: identity), whatever the headers say.
  bool identity = false;
  // Over HTTP/1.1, one transfer on its connection: a stream, whose server may
  // cap each connection.
  bool http1 = false;

  bool ranged() const { return range_from > 0 || range_to.has_value(); }
};

// How one try ended and, when not with a whole answer, why in words.
struct try_report {
  try_end end;
  std::string detail;
};

// One GET of `url` on the session's connections, its body handed to `receiver`.
try_report run_try(web_session& session, const std::string& url, const header_list& headers,
                   const transfer_limits& limits, const try_request& request,
                   try_receiver& receiver);

// Tries that run at the same time on the calling thread, each ended in
// turn: what the streams of net/ start, end and wait on. running_tries is
// the one over libcurl; a test may drive the streams with its own.
class try_runner {
 public:
  using try_id = std::size_t;
  virtual ~try_runner() = default;

  // Starts one GET; `url`, `headers`, `limits` and `receiver` must outlive it.
  virtual try_id start(const std::string& url, const header_list& headers,
                       const transfer_limits& limits, const try_request& request,
                       try_receiver& receiver) = 0;
  // Runs the tries until one ends, and says which and how; nothing when none
  // is running, or when `until` came first. A try whose receiver threw ends
  // with that exception in `failure`, so that whoever drives several
  // streams knows whose it is.
  struct ended {
    try_id id;
    try_report report;
    std::exception_ptr failure{};
  };
  virtual std::optional<ended> next_ended(
      std::optional<std::chrono::steady_clock::time_point> until = std::nullopt) = 0;
  // Ends a try at once, without a report. Not from a receiver's call.
  virtual void cancel(try_id id) = 0;
  // Goes on with a try whose receiver held its body back: the bytes it held
  // back come again, from the first, maybe before this returns.
  virtual void resume(try_id id) = 0;
  // Makes next_ended return (with nothing) as soon as the calls to the
  // receivers in progress are over: a receiver asks this when tries must be
  // started or ended, which may not happen within its own call.
  virtual void interrupt() = 0;
  virtual std::size_t running() const = 0;
};

// Tries on one session's libcurl multi handle. Every try still running
// when this ends is ended with it, its receiver told nothing more.
class running_tries final : public try_runner {
 public:
  explicit running_tries(web_session& session);
  ~running_tries() override;
  running_tries(const running_tries&) = delete;
  running_tries& operator=(const running_tries&) = delete;

  try_id start(const std::string& url, const header_list& headers, const transfer_limits& limits,
               const try_request& request, try_receiver& receiver) override;
  std::optional<ended> next_ended(
      std::optional<std::chrono::steady_clock::time_point> until = std::nullopt) override;
  void cancel(try_id id) override;
  void resume(try_id id) override;
  void interrupt() override { interrupted_ = true; }
  std::size_t running() const override { return tries_.size(); }

  struct transfer;

 private:
  web_session& session_;
  std::map<try_id, std::unique_ptr<transfer>> tries_;
  try_id next_id_ = 1;
  bool interrupted_ = false;
};

// The error that ends a request which gave up: its last try's detail, and
// how many tries it had when a failure that passes ran out of them.
request_error gave_up(const std::string& url, const transfer_limits& limits,
                      const retry_decision& decision, const try_report& report);

// What follows try number `number` (1 for the first) of a request, which
// ended with `report`: nothing when retrycheck (with `rate`) says done; the
// pause back_off_wait gives over limits.retry_schedule() before the next
// try, told to on_retry (which may be empty) first; request_error thrown
// when it gives up. The caller takes the pause, however it waits.
std::optional<std::chrono::milliseconds> pause_after_try(const std::string& url,
                                                         const transfer_limits& limits,
                                                         const retry_listener& on_retry,
                                                         too_many_requests rate, int number,
                                                         const try_report& report);

// Whether try number `number` may be followed by another.
inline bool tries_left_after(const transfer_limits& limits, int number) {
  return number < limits.attempts;
}

// Runs one_try until pause_after_try says done, taking each pause with
// limits.sleep; throws request_error when it gives up. One_try is told
// whether another try would be allowed after it.
void with_retries(const std::string& url, const transfer_limits& limits,
                  const retry_listener& on_retry, too_many_requests rate,
                  const std::function<try_report(bool tries_left)>& one_try);

// What the retry line of try number `number` shows, before a pause of `pause`.
retry_notice notice_of(const std::string& url, const transfer_limits& limits,
                       const retry_decision& decision, const try_report& report, int number,
                       std::chrono::milliseconds pause);

// Refuses, with request_error, an address whose scheme is not http or https.
void require_web_scheme(const std::string& url);

}  // namespace kavrel
