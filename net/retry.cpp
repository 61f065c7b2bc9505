/*
 * Decides what follows when a try at a request ends: take the answer, try again, or give up.
 * retrycheck() judges an answered try by its status and sends other outcomes through classify(),
 * which pairs a reason for retrying with the failure to report. asked_wait() separately gives the
 * delay a server asked for. No state is kept between calls, so the caller has to count the tries
 * and do the waiting.
 */
#include "net/retry.h"

namespace kavrel {

namespace {

using failure = request_error::failure;

struct classified {
  retry_reason reason;  // none: never worth another try
  failure kind;
};

// broken and short_body share the reason cut but report different failures. answered is dealt with
// before this is called; it is listed with held and other so that the switch names its outcomes
// without a default.
classified classify(try_outcome outcome) {
  switch (outcome) {
    case try_outcome::host_not_found:
      return {retry_reason::host_not_found, failure::host_not_found};
    case try_outcome::connect_failed:
      return {retry_reason::connect_failed, failure::connect_failed};
    case try_outcome::connect_timed_out:
      return {retry_reason::timed_out, failure::timed_out};
    case try_outcome::stalled:
      return {retry_reason::stalled, failure::stalled};
    case try_outcome::too_slow:
      return {retry_reason::too_slow, failure::too_slow};
    case try_outcome::broken:
      return {retry_reason::cut, failure::cut};
    case try_outcome::short_body:
      return {retry_reason::cut, failure::short_body};
    case try_outcome::resume_mismatch:
      return {retry_reason::restart, failure::bad_length};
    case try_outcome::certificate:
      return {retry_reason::none, failure::certificate};
    case try_outcome::redirects:
      return {retry_reason::none, failure::redirects};
    case try_outcome::refused_scheme:
      return {retry_reason::none, failure::refused_scheme};
    case try_outcome::bad_address:
      return {retry_reason::none, failure::bad_address};
    case try_outcome::not_http:
      return {retry_reason::none, failure::not_http};
    case try_outcome::bad_encoding:
      return {retry_reason::none, failure::bad_encoding};
    case try_outcome::unknown_encoding:
      return {retry_reason::none, failure::unknown_encoding};
    case try_outcome::too_large:
      return {retry_reason::none, failure::too_large};
    case try_outcome::compression_bomb:
      return {retry_reason::none, failure::compression_bomb};
    case try_outcome::answered:
    case try_outcome::held:
    case try_outcome::other:
      break;
  }
  return {retry_reason::none, failure::other};
}

}  // namespace

// Other error statuses, such as 404 or 501, count as final answers.
bool passing_status(long status) {
  switch (status) {
    case 408:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
      return true;
    default:
      return false;
  }
}

retry_decision retrycheck(const try_end& end, bool tries_left, too_many_requests rate) {
  using verdict = retry_decision::verdict;
  if (end.outcome == try_outcome::answered) {
    // Once the tries are used up the last answer is taken as it is.
    const bool left_to_caller = end.status == 429 && rate == too_many_requests::returned;
    if (passing_status(end.status) && !left_to_caller && tries_left)
      return {verdict::again, retry_reason::server_error, failure::error_status};
    // This covers successes, final errors such as 404, and a 503 on the last try alike, so done
    // does not mean that the request succeeded.
    return {verdict::done};
  }
  const classified what = classify(end.outcome);
  if (what.reason != retry_reason::none && tries_left)
    return {verdict::again, what.reason, what.kind};
  // The reason is kept when only the tries ran out: a stalled last try gives up with stalled, a
  // certificate failure with none.
  return {verdict::give_up, what.reason, what.kind};
}

// Only 429 and 503 answers yield a wait; one sent with a 500 is ignored, although that status is
// retried.
std::optional<std::chrono::milliseconds> asked_wait(const try_end& end) {
  const bool may_ask =
      end.outcome == try_outcome::answered && (end.status == 429 || end.status == 503);
  if (!may_ask) return std::nullopt;
  return end.retry_after;
}

}  // namespace kavrel
