#include <optional>

#include "net/body_decoder.h"
#include "net/http.h"
#include "net/transfer.h"

namespace kavrel {

namespace {

// A page refused for being read too often goes back to its reader, whose
// back-off paces all the pages of a command; waited out here as well, every
// refusal would be asked again many times over.
constexpr too_many_requests page_rate = too_many_requests::returned;

// Keeps one page's body, decoded, up to the page limit.
class text_receiver final : public try_receiver {
 public:
  text_receiver(text_answer& answer, const transfer_limits& limits, bool tries_left)
      : body_(answer.body), limits_(limits), tries_left_(tries_left) {}

  try_verdict on_answer(long status, const response_headers& headers) override {
    // An answer that will be asked again: its body is not needed.
    if (retrycheck({try_outcome::answered, status}, tries_left_, page_rate).what ==
        retry_decision::verdict::again)
      return try_stop{try_outcome::answered, answered_with(status)};
    return start_decoding(headers, decoder_);
  }

  try_verdict on_body(std::string_view bytes) override {
    const body_decoder::outcome decoded = decoder_->decode(bytes, [&](std::string_view piece) {
      if (body_.size() + piece.size() > limits_.largest_page) return false;
      body_.append(piece);
      return true;
    });
    if (decoded == body_decoder::outcome::corrupt)
      return try_stop{try_outcome::bad_encoding, "answered with compressed data that is corrupt"};
    if (decoded == body_decoder::outcome::stopped)
      return try_stop{try_outcome::too_large,
                      "the page is larger than " + std::to_string(limits_.largest_page) + " bytes"};
    return std::nullopt;
  }

  try_verdict on_end() override {
    if (decoder_ && !decoder_->ended())
      return try_stop{try_outcome::short_body, "the compressed page ended before its end"};
    return std::nullopt;
  }

 private:
  std::string& body_;
  const transfer_limits& limits_;
  bool tries_left_;
  std::optional<body_decoder> decoder_;
};

}  // namespace

text_answer fetch_text(web_session& session, const std::string& url, const header_list& headers,
                       const transfer_limits& limits, const retry_listener& on_retry) {
  text_answer answer;
  with_retries(url, limits, on_retry, page_rate, [&](bool tries_left) {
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
