#include "net/retry.h"

#include <gtest/gtest.h>

#include <vector>

namespace kavrel {
namespace {

using verdict = retry_decision::verdict;
using failure = request_error::failure;

struct policy_case {
  const char* name;
  try_end end;
  bool tries_left;
  verdict what;
  retry_reason reason;
  failure kind = failure::other;  // looked at when given up
};

TEST(RetryCheck, DecidesEveryRequestTheSameWay) {
  const std::vector<policy_case> cases = {
      {"an answer", {CURLE_OK, 200}, true, verdict::done, retry_reason::none},
      {"a refusal is an answer", {CURLE_OK, 403}, true, verdict::done, retry_reason::none},
      {"a missing page is an answer", {CURLE_OK, 404}, true, verdict::done, retry_reason::none},
      {"a server error may pass",
       {CURLE_OK, 503},
       true,
       verdict::again,
       retry_reason::server_error},
      {"the last server error is taken", {CURLE_OK, 500}, false, verdict::done, retry_reason::none},
      {"refused", {CURLE_COULDNT_CONNECT}, true, verdict::again, retry_reason::connect_failed},
      {"refused at the last try",
       {CURLE_COULDNT_CONNECT},
       false,
       verdict::give_up,
       retry_reason::connect_failed,
       failure::connect_failed},
      {"no such host",
       {CURLE_COULDNT_RESOLVE_HOST},
       true,
       verdict::again,
       retry_reason::host_not_found},
      {"connect time-out",
       {CURLE_OPERATION_TIMEDOUT},
       true,
       verdict::again,
       retry_reason::timed_out},
      {"stall",
       {CURLE_OPERATION_TIMEDOUT, 200, true},
       false,
       verdict::give_up,
       retry_reason::stalled,
       failure::stalled},
      {"cut", {CURLE_PARTIAL_FILE, 200}, true, verdict::again, retry_reason::cut},
      {"reset", {CURLE_RECV_ERROR, 200}, true, verdict::again, retry_reason::cut},
      {"closed before the answer",
       {CURLE_GOT_NOTHING},
       false,
       verdict::give_up,
       retry_reason::cut,
       failure::cut},
      {"untrusted certificate",
       {CURLE_PEER_FAILED_VERIFICATION},
       true,
       verdict::give_up,
       retry_reason::none,
       failure::certificate},
      {"redirect loop",
       {CURLE_TOO_MANY_REDIRECTS, 302},
       true,
       verdict::give_up,
       retry_reason::none,
       failure::redirects},
      {"redirect to another scheme",
       {CURLE_UNSUPPORTED_PROTOCOL, 302},
       true,
       verdict::give_up,
       retry_reason::none,
       failure::refused_scheme},
      {"anything else",
       {CURLE_OUT_OF_MEMORY},
       true,
       verdict::give_up,
       retry_reason::none,
       failure::other},
  };
  for (const auto& c : cases) {
    const retry_decision decision = retrycheck(c.end, c.tries_left);
    EXPECT_EQ(decision.what, c.what) << c.name;
    EXPECT_EQ(decision.reason, c.reason) << c.name;
    if (c.what == verdict::give_up) {
      EXPECT_EQ(decision.failure, c.kind) << c.name;
    }
  }
}

TEST(RetrySleep, DoublesFromTheFirstPause) {
  const std::chrono::milliseconds first(1000);
  EXPECT_EQ(retry_sleep(first, 1), std::chrono::milliseconds(1000));
  EXPECT_EQ(retry_sleep(first, 2), std::chrono::milliseconds(2000));
  EXPECT_EQ(retry_sleep(first, 4), std::chrono::milliseconds(8000));
}

}  // namespace
}  // namespace kavrel
