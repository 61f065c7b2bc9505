#include "net/text_receiver.h"

#include <string>

namespace kavrel {

try_verdict text_receiver::on_answer(long status, const response_headers& headers) {
  // An answer that will be asked again: its body is not needed.
  if (retrycheck({try_outcome::answered, status}, tries_left_, page_rate).what ==
      retry_decision::verdict::again)
    return try_stop{try_outcome::answered, answered_with(status)};
  return start_decoding(headers, decoder_);
}

try_verdict text_receiver::on_body(std::string_view bytes) {
  const body_decoder::outcome decoded = decoder_->decode(bytes, [&](std::string_view piece) {
    decoded_ += piece.size();
    if (decoded_ > limits_.largest_page) return false;
    body_.append(piece);
    return true;
  });
  if (decoded == body_decoder::outcome::corrupt)
    return try_stop{try_outcome::bad_encoding, "answered with compressed data that is corrupt"};
  // Counted too: were the decoder to go on after "enough", the page kept
  // would be cut short, never taken as whole.
  if (decoded == body_decoder::outcome::stopped || decoded_ > limits_.largest_page)
    return try_stop{try_outcome::too_large,
                    "the page is larger than " + std::to_string(limits_.largest_page) + " bytes"};
  return std::nullopt;
}

try_verdict text_receiver::on_end() {
  if (decoder_ && !decoder_->ended())
    return try_stop{try_outcome::short_body, "the compressed page ended before its end"};
  return std::nullopt;
}

}  // namespace kavrel
