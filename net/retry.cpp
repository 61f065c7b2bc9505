#include "net/retry.h"

namespace kavrel {

namespace {

using failure = request_error::failure;

struct classified {
  retry_reason reason;  // none: never worth another try
  failure kind;
};

classified classify(const try_end& end) {
  switch (end.result) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return {retry_reason::host_not_found, failure::host_not_found};
    case CURLE_COULDNT_CONNECT:
      return {retry_reason::connect_failed, failure::connect_failed};
    case CURLE_OPERATION_TIMEDOUT:
      return end.stalled ? classified{retry_reason::stalled, failure::stalled}
                         : classified{retry_reason::timed_out, failure::timed_out};
    case CURLE_PARTIAL_FILE:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return {retry_reason::cut, failure::cut};
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      return {retry_reason::none, failure::certificate};
    case CURLE_TOO_MANY_REDIRECTS:
      return {retry_reason::none, failure::redirects};
    case CURLE_UNSUPPORTED_PROTOCOL:
      return {retry_reason::none, failure::refused_scheme};
    default:
      return {retry_reason::none, failure::other};
  }
}

}  // namespace

retry_decision retrycheck(const try_end& end, bool tries_left) {
  using verdict = retry_decision::verdict;
  if (end.result == CURLE_OK) {
    // A server error may pass; once the tries are used up the last answer is
    // taken as it is.
    if (end.status >= 500 && tries_left) return {verdict::again, retry_reason::server_error};
    return {verdict::done};
  }
  const classified what = classify(end);
  if (what.reason != retry_reason::none && tries_left) return {verdict::again, what.reason};
  return {verdict::give_up, what.reason, what.kind};
}

std::chrono::milliseconds retry_sleep(std::chrono::milliseconds first_pause, int retry) {
  return first_pause * (1 << (retry - 1));
}

}  // namespace kavrel
