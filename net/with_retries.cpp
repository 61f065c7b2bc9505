/*
 * Turns the outcome of each try into a return, a pause or a thrown request_error. with_retries
 * runs the tries and takes the pauses, while pause_after_try gets the verdict from retrycheck and
 * builds the error or the notice from that same decision and report. Between tries only the try
 * number is carried on.
 */
#include "net/back_off.h"
#include "net/transfer.h"

namespace kavrel {

request_error gave_up(const std::string& url, const transfer_limits& limits,
                      const retry_decision& decision, const try_report& report) {
  std::string detail = report.detail;
  // The count shown is the limit, not this try's number; a failure without a retry reason keeps
  // its bare detail.
  if (decision.reason != retry_reason::none)
    detail += " (gave up after " + std::to_string(limits.attempts) + " tries)";
  return request_error(decision.failure, url, detail, report.end.status);
}

retry_notice notice_of(const std::string& url, const transfer_limits& limits,
                       const retry_decision& decision, const try_report& report, int number,
                       std::chrono::milliseconds pause) {
  // The first try is no retry, so with 5 attempts the notice gives 4 as the most retries.
  return {decision.reason,
          url,
          request_message(url, report.detail, stage_of(decision.failure)),
          number,
          limits.attempts - 1,
          pause};
}

std::optional<std::chrono::milliseconds> pause_after_try(const std::string& url,
                                                         const transfer_limits& limits,
                                                         const retry_listener& on_retry,
                                                         too_many_requests rate, int number,
                                                         const try_report& report) {
  const retry_decision decision =
      retrycheck(report.end, tries_left_after(limits, number), rate);
  if (decision.what == retry_decision::verdict::done) return std::nullopt;
  if (decision.what == retry_decision::verdict::give_up)
    throw gave_up(url, limits, decision, report);
  const auto pause = back_off_wait(limits.retry_schedule(), number, asked_wait(report.end));
  if (on_retry) on_retry(notice_of(url, limits, decision, report, number, pause));
  return pause;
}

void with_retries(const std::string& url, const transfer_limits& limits,
                  const retry_listener& on_retry, too_many_requests rate,
                  const std::function<try_report(bool tries_left)>& one_try) {
  require_web_scheme(url);
  for (int number = 1;; ++number) {
    const try_report report = one_try(tries_left_after(limits, number));
    const auto pause = pause_after_try(url, limits, on_retry, rate, number, report);
    // Tests for a missing pause, not a zero one: a pause of 0 ms still leads to another try.
    if (!pause) return;
    limits.sleep(*pause);
  }
}

}  // namespace kavrel
