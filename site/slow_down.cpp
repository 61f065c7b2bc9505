/*
 * Reads a page of the site, sleeping and asking again while the answer is 412 or 429. A refusal
 * either throws or leads to a wait; any other answer is returned at once. The patience object
 * outlives the call, so one read's outcome decides whether the next one waits.
 */
#include "site/slow_down.h"

#include "net/back_off.h"
#include "net/error.h"
#include "site/header_sets.h"

namespace kavrel {

bool asks_to_slow_down(long status) {
  return status == 412 || status == 429;
}

text_answer read_site_page(const std::string& url, const site_settings& site,
                           const retry_listener& on_retry, site_patience& patience) {
  const back_off_schedule& schedule = site.slow_down;
  for (int wait = 1;; ++wait) {
    text_answer answer = fetch_text(*site.web, url, headers(), site.limits, on_retry);
    if (!asks_to_slow_down(answer.status)) {
      // Any status but a refusal restores it, even an error such as 404.
      patience.restore();
      return answer;
    }
    const std::string detail = "answered " + std::to_string(answer.status);
    if (patience.spent())
      throw request_error(
          request_error::failure::rate_limited, url,
          detail + " (not waited for: an earlier page was refused through every wait)",
          answer.status);
    // With most_waits at 3, the fourth refusal throws without a further wait.
    if (wait > schedule.most_waits) {
      patience.spend();
      throw request_error(
          request_error::failure::rate_limited, url,
          detail + " (still refused after " + std::to_string(schedule.most_waits) + " waits)",
          answer.status);
    }
    const auto pause = back_off_wait(schedule, wait, answer.retry_after);
    if (on_retry)
      on_retry({retry_reason::slow_down, url, request_message(url, detail, request_stage::answered),
                wait, schedule.most_waits, pause});
    site.limits.sleep(pause);
  }
}

}  // namespace kavrel
