#pragma once

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <string>

#include "net/error.h"

namespace kavrel {

// Tries in all, the first included, for a request that fails in a way that
// may pass.
inline constexpr int request_attempts = 5;

// Why a request is tried again.
enum class retry_reason {
  none,            // not a reason to try again
  host_not_found,  // name resolution failed (a network that is still coming up)
  connect_failed,  // refused or unreachable
  timed_out,       // no connection within the connect time-out
  stalled,         // no data for the stall time-out
  cut,             // the connection broke or the answer ended short
  server_error,    // the server answered 5xx
};

// How one try of a request ended.
struct try_end {
  CURLcode result = CURLE_OK;  // the transfer's own result
  long status = 0;             // the status of the last answer, 0 when none came
  bool stalled = false;        // a time-out that was the stall limit, not the connect limit
};

// What to do after one try.
struct retry_decision {
  enum class verdict { done, again, give_up };
  verdict what = verdict::done;
  // again: why; give_up: the reason that would have allowed another try, or
  // none when the failure is not one that passes.
  retry_reason reason = retry_reason::none;
  // give_up: what kind of failure to report.
  request_error::failure failure = request_error::failure::other;
};

// The one retry policy of every request (page, list and stream): a failure
// of the connection or a server error is tried again while tries are left;
// an answer below 500 is done, whatever its status; anything else (a refused
// certificate or scheme, a redirect loop) is given up at once.
retry_decision retrycheck(const try_end& end, bool tries_left);

// The pause before retry number `retry` (1, 2, ...): the first pause, then
// twice the one before.
std::chrono::milliseconds retry_sleep(std::chrono::milliseconds first_pause, int retry);

// Told before each pause, so that no wait passes without a word.
struct retry_notice {
  retry_reason reason = retry_reason::none;
  std::string address;
  std::string message;  // the failure in full, fit to show
  int retry = 0;        // 1 for the first retry
  int most = request_attempts - 1;
  std::chrono::milliseconds pause{0};
};
using retry_listener = std::function<void(const retry_notice&)>;

}  // namespace kavrel
