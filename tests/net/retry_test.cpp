/*
 * Runs tables of finished tries through the retry rules and compares what comes back with the
 * expected row. The first two tests call retrycheck, which turns the end of a try and whether
 * tries are left into a verdict, a reason and, on giving up, a kind of failure. The third feeds
 * the same kind of try end through asked_wait into back_off_wait to get the pause before a retry.
 * The rows share no state, so their order does not matter and a new case is just a new row.
 */
#include "net/retry.h"
#include "net/transfer_limits.h"

#include <gtest/gtest.h>

#include <vector>

namespace kavrel {
namespace {

using verdict = retry_decision::verdict;
using failure = request_error::failure;

// One row of the decision table: the first two values after the name go into retrycheck, the rest
// are expected back.
struct policy_case {
  const char* name;
  try_end end;
  // Tells apart two ways of giving up: a connect failure gives up only when this is false, while a
  // bad certificate gives up even when it is true.
  bool tries_left;
  verdict what;
  // Compared for every verdict. A failure worth retrying keeps its reason when the tries run out,
  // such as connect_failed; one that is never retried has none.
  retry_reason reason;
  failure kind = failure::other;  // looked at when given up
};

// Rows that differ only in tries_left show where the last try changes the verdict: a 503 with
// tries left is asked again, a 500 with none left is done, not given up.
TEST(RetryCheck, DecidesEveryRequestTheSameWay) {
  // Rows are filled by position, so a member added in the middle of policy_case or try_end shifts
  // the values after it. Trailing values may be left out: a try end without a status takes the
  // default one.
  const std::vector<policy_case> cases = {
      {"an answer", {try_outcome::answered, 200}, true, verdict::done, retry_reason::none},
      {"a refusal is an answer",
       {try_outcome::answered, 403},
       true,
       verdict::done,
       retry_reason::none},
      {"a missing page is an answer",
       {try_outcome::answered, 404},
       true,
       verdict::done,
       retry_reason::none},
      {"a server error may pass",
       {try_outcome::answered, 503},
       true,
       verdict::again,
       retry_reason::server_error},
      {"the last server error is taken",
       {try_outcome::answered, 500},
       false,
       verdict::done,
       retry_reason::none},
      {"refused",
       {try_outcome::connect_failed},
       true,
       verdict::again,
       retry_reason::connect_failed},
      {"refused at the last try",
       {try_outcome::connect_failed},
       false,
       verdict::give_up,
       retry_reason::connect_failed,
       failure::connect_failed},
      {"no such host",
       {try_outcome::host_not_found},
       true,
       verdict::again,
       retry_reason::host_not_found},
      {"connect time-out",
       {try_outcome::connect_timed_out},
       true,
       verdict::again,
       retry_reason::timed_out},
      {"stall",
       {try_outcome::stalled, 200},
       false,
       verdict::give_up,
       retry_reason::stalled,
       failure::stalled},
      {"cut", {try_outcome::short_body, 200}, true, verdict::again, retry_reason::cut},
      {"reset", {try_outcome::broken, 200}, true, verdict::again, retry_reason::cut},
      {"closed before the answer",
       {try_outcome::broken},
       false,
       verdict::give_up,
       retry_reason::cut,
       failure::cut},
      {"untrusted certificate",
       {try_outcome::certificate},
       true,
       verdict::give_up,
       retry_reason::none,
       failure::certificate},
      {"redirect loop",
       {try_outcome::redirects, 302},
       true,
       verdict::give_up,
       retry_reason::none,
       failure::redirects},
      {"redirect to another scheme",
       {try_outcome::refused_scheme, 302},
       true,
       verdict::give_up,
       retry_reason::none,
       failure::refused_scheme},
      {"a trickle", {try_outcome::too_slow, 200}, true, verdict::again, retry_reason::too_slow},
      {"a trickle at the last try",
       {try_outcome::too_slow, 200},
       false,
       verdict::give_up,
       retry_reason::too_slow,
       failure::too_slow},
      {"ended short at the last try",
       {try_outcome::short_body, 200},
       false,
       verdict::give_up,
       retry_reason::cut,
       failure::short_body},
      {"a resumed answer that does not fit",
       {try_outcome::resume_mismatch, 206},
       true,
       verdict::again,
       retry_reason::restart},
      {"one that never fits",
       {try_outcome::resume_mismatch, 206},
       false,
       verdict::give_up,
       retry_reason::restart,
       failure::bad_length},
      {"not HTTP",
       {try_outcome::not_http},
       true,
       verdict::give_up,
       retry_reason::none,
       failure::not_http},
      {"a malformed address",
       {try_outcome::bad_address},
       true,
       verdict::give_up,
       retry_reason::none,
       failure::bad_address},
      {"corrupt compressed data",
       {try_outcome::bad_encoding, 200},
       true,
       verdict::give_up,
       retry_reason::none,
       failure::bad_encoding},
      {"an encoding that cannot be decoded yet",
       {try_outcome::unknown_encoding, 200},
       true,
       verdict::give_up,
       retry_reason::none,
       failure::unknown_encoding},
      {"a page too large",
       {try_outcome::too_large, 200},
       true,
       verdict::give_up,
       retry_reason::none,
       failure::too_large},
      {"a compression bomb",
       {try_outcome::compression_bomb, 200},
       true,
       verdict::give_up,
       retry_reason::none,
       failure::compression_bomb},
      {"anything else",
       {try_outcome::other},
       true,
       verdict::give_up,
       retry_reason::none,
       failure::other},
  };
  for (const auto& c : cases) {
    // The third argument is left at its default here; the next test passes it.
    const retry_decision decision = retrycheck(c.end, c.tries_left);
    EXPECT_EQ(decision.what, c.what) << c.name;
    EXPECT_EQ(decision.reason, c.reason) << c.name;
    // A row with another verdict leaves kind at its default, which says nothing about the
    // decision, so it is not compared. A give-up row that forgets its kind would expect
    // failure::other.
    if (c.what == verdict::give_up) {
      // Needed besides the reason: broken and short_body both give the reason cut, and only the
      // failure separates cut from short_body.
      EXPECT_EQ(decision.failure, c.kind) << c.name;
    }
  }
}

// Only a status that passes is asked again; any other is the answer at once,
// and the last passing one is taken as it is. A 429 goes back at once to a
// caller that paces itself.
TEST(RetryCheck, AsksAgainOnlyStatusesThatPass) {
  struct status_case {
    long status;
    verdict retried;   // with tries left
    verdict returned;  // with tries left, 429 left to the caller
  };
  // 501, 505, 507 and 599 sit beside the retried 500, 502, 503 and 504 so that a rule covering all
  // of 5xx would fail. The two verdict columns differ in the 429 row alone.
  const std::vector<status_case> cases = {
      {200, verdict::done, verdict::done},   {206, verdict::done, verdict::done},
      {400, verdict::done, verdict::done},   {403, verdict::done, verdict::done},
      {404, verdict::done, verdict::done},   {408, verdict::again, verdict::again},
      {412, verdict::done, verdict::done},   {416, verdict::done, verdict::done},
      {429, verdict::again, verdict::done},  {500, verdict::again, verdict::again},
      {501, verdict::done, verdict::done},   {502, verdict::again, verdict::again},
      {503, verdict::again, verdict::again}, {504, verdict::again, verdict::again},
      {505, verdict::done, verdict::done},   {507, verdict::done, verdict::done},
      {599, verdict::done, verdict::done},
  };
  for (const auto& c : cases) {
    // Adds the status to the message of any check that fails in this round, as these rows have no
    // name.
    SCOPED_TRACE(c.status);
    const try_end end{try_outcome::answered, c.status};
    const retry_decision retried = retrycheck(end, true);
    EXPECT_EQ(retried.what, c.retried);
    // The reason is server_error even for the retried 4xx statuses, 408 and 429.
    if (c.retried == verdict::again) {
      EXPECT_EQ(retried.reason, retry_reason::server_error);
    }
    EXPECT_EQ(retrycheck(end, true, too_many_requests::returned).what, c.returned);
    // Whatever it is, the last answer is taken: never given up.
    EXPECT_EQ(retrycheck(end, false).what, verdict::done);
  }
}

// A 429 or 503 that says how long to wait is waited for that long when it is
// longer than the usual pause, up to the longest allowed; any other answer,
// and a wait shorter than the usual pause, keeps the usual pause, which
// doubles from the first.
TEST(RetryPause, HonoursRetryAfterOfTooManyRequestsAndUnavailableUpToTheLongest) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  // Default limits, so the expected pauses depend on the shipped values: a first pause of 1 s and
  // a longest wait of 60 s. Changing those defaults means changing the table.
  const transfer_limits shipped;
  struct pause_case {
    const char* name;
    try_end end;
    // Counted from 1: the usual pause is 1 s for retry 1, then 2 s, 4 s and 8 s for retry 4.
    int retry;
    milliseconds pause;
  };
  // A 503 asking for 1 s at retry 3 still waits the usual 4 s, and one asking for 86400 s is held
  // to 60 s. The cut answer carries a 503 and 10 s yet waits 1 s, because its outcome is not
  // answered.
  const std::vector<pause_case> cases = {
      {"503 asking for 10 s", {try_outcome::answered, 503, seconds(10)}, 1, seconds(10)},
      {"429 asking for 10 s", {try_outcome::answered, 429, seconds(10)}, 1, seconds(10)},
      {"asking for less than the pause", {try_outcome::answered, 503, seconds(1)}, 3, seconds(4)},
      {"asking for no wait", {try_outcome::answered, 429, seconds(0)}, 2, seconds(2)},
      {"asking for a day", {try_outcome::answered, 503, seconds(86400)}, 1, seconds(60)},
      {"a 500 is not asked", {try_outcome::answered, 500, seconds(10)}, 1, seconds(1)},
      {"a 502 is not asked", {try_outcome::answered, 502, seconds(10)}, 2, seconds(2)},
      {"no Retry-After", {try_outcome::answered, 503}, 2, seconds(2)},
      {"a cut answer", {try_outcome::broken, 503, seconds(10)}, 1, seconds(1)},
      {"the last retry", {try_outcome::broken}, 4, seconds(8)},
  };
  // asked_wait sees the whole try end, since the outcome and the status decide whether the wait
  // asked for counts at all; back_off_wait then weighs it against the schedule.
  for (const auto& c : cases)
    EXPECT_EQ(back_off_wait(shipped.retry_schedule(), c.retry, asked_wait(c.end)), c.pause)
        << c.name;
}

}  // namespace
}  // namespace kavrel
