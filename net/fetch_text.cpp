/*
 * Fetches a page as text, with each try filling the same answer, so the caller gets what the last
 * one left.
 */
#include "net/http.h"
#include "net/text_receiver.h"
#include "net/transfer.h"

namespace kavrel {

text_answer fetch_text(web_session& session, const std::string& url, const header_list& headers,
                       const transfer_limits& limits, const retry_listener& on_retry) {
  text_answer answer;
  with_retries(url, limits, on_retry, page_rate, [&](bool tries_left) {
    // Empties what an earlier try may have left, so that bodies of two tries never mix.
    answer.body.clear();
    text_receiver receiver(answer, limits, tries_left);
    const try_report report = run_try(session, url, headers, limits, {}, receiver);
    answer.status = report.end.status;
    answer.retry_after = report.end.retry_after;
    return report;
  });
  return answer;
}

}  // namespace kavrel
