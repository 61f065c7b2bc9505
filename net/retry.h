#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "net/error.h"

namespace kavrel {

// Why a request is tried again.
enum class retry_reason {
  none,            // not a reason to try again
  host_not_found,  // name resolution failed (a network that is still coming up)
  connect_failed,  // refused or unreachable
  timed_out,       // no connection within the connect time-out
  stalled,         // no data for the stall time-out
  too_slow,        // below the low-speed limit for its whole period
  cut,             // the connection broke or the answer ended short
  server_error,    // the server answered with a status that passes (408, 429, 5xx but 501 and 505)
  restart,  // a resumed answer did not continue the stream: it is fetched again from its start
  // The server refused for being asked too often: asked again after a longer wait.
  slow_down,
};

// How one try of a request ended, in the transfer's own terms.
enum class try_outcome {
  answered,        // a whole answer came (whatever its status)
  host_not_found,  // the host name did not resolve
  connect_failed,  // refused or unreachable
  connect_timed_out,
  stalled,          // the stall limit: no data for its whole time
  too_slow,         // the low-speed limit
  broken,           // the connection broke (reset, closed before the answer)
  short_body,       // closed before the announced length, or an encoding that did not end
  resume_mismatch,  // the answer to a resumed try is not the rest of the same stream
  certificate,      // the TLS handshake or the certificate was refused
  redirects,        // too many redirects
  refused_scheme,   // a scheme other than http or https
  bad_address,      // an address that does not parse
  not_http,         // the peer does not speak HTTP
  bad_encoding,     // compressed data that is corrupt
  // a content encoding this program cannot decode
  unknown_encoding,
  too_large,  // a page over its size limit
  // an encoded stream that decodes to far more than it sent
  compression_bomb,
  // Not an end: the receiver holds the body back for now; the try waits,
  // paused, until it is resumed (running_tries::resume).
  held,
  other,
};

struct try_end {
  try_outcome outcome = try_outcome::answered;
  long status = 0;  // the status of the last answer, 0 when none came
  // The wait the last answer asked for (Retry-After), counted from when it came.
  std::optional<std::chrono::milliseconds> retry_after{};
};

// What to do after one try.
struct retry_decision {
  enum class verdict { done, again, give_up };
  verdict what = verdict::done;
  // again: why; give_up: the reason that would have allowed another try, or
  // none when the failure is not one that passes.
  retry_reason reason = retry_reason::none;
  // again and give_up: what kind of failure the try met, which the retry
  // line and the error are worded by.
  request_error::failure failure = request_error::failure::other;
};

// Who waits out a 429 ("too many requests"): the request, as any status
// that passes, or its caller, which paces its requests by a rule of its own
// and is handed the answer at once.
enum class too_many_requests { retried, returned };

// Whether an answer of `status` may pass when asked again: a time-out (408),
// too many requests (429), and a server that failed, is overloaded or met a
// failing upstream (500, 502, 503, 504). Any other status is the answer.
bool passing_status(long status);

// The one retry policy of every request (page, list and stream): a failure
// of the connection, an answer that ended short, a resumed answer that does
// not fit, or a passing status is tried again while tries are left; any
// other answer is done, whatever its status, and so is the last passing one;
// anything else (a refused certificate or scheme, a redirect loop, a page
// too large) is given up at once.
retry_decision retrycheck(const try_end& end, bool tries_left,
                          too_many_requests rate = too_many_requests::retried);

// The wait the answer that ended a try asked for, when it may ask: a 429 or
// 503 with a Retry-After. Other answers' Retry-After is not a wait.
std::optional<std::chrono::milliseconds> asked_wait(const try_end& end);

// Told before each pause, so that no wait passes without a word.
struct retry_notice {
  retry_reason reason = retry_reason::none;
  std::string address;
  std::string message;  // the failure in full, fit to show
  int retry = 0;        // 1 for the first retry
  int most = 0;         // retries allowed in all
  std::chrono::milliseconds pause{0};
};
using retry_listener = std::function<void(const retry_notice&)>;

}  // namespace kavrel
