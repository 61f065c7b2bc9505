#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/body_decoder.h"
#include "net/http.h"
#include "net/transfer.h"

namespace kavrel {

// A page refused for being read too often goes back to its reader, whose
// back-off paces all the pages of a command; waited out here as well, every
// refusal would be asked again many times over.
inline constexpr too_many_requests page_rate = too_many_requests::returned;

// Keeps one page's body, decoded, in `answer`: at most limits.largest_page
// bytes. A body that decodes to more is stopped (too_large) within one
// buffer of the decoder, so that a small encoded page cannot make
// gigabytes of work before it is refused.
class text_receiver final : public try_receiver {
 public:
  // tries_left: whether an answer that passes would be asked again, which
  // makes its body needless.
  text_receiver(text_answer& answer, const transfer_limits& limits, bool tries_left)
      : body_(answer.body), limits_(limits), tries_left_(tries_left) {}

  try_verdict on_answer(long status, const response_headers& headers) override;
  try_verdict on_body(std::string_view bytes) override;
  try_verdict on_end() override;

  // The bytes the decoder handed on, kept or not: what stopping at the
  // limit bounds.
  std::uint64_t decoded() const { return decoded_; }

 private:
  std::string& body_;
  const transfer_limits& limits_;
  bool tries_left_;
  std::optional<body_decoder> decoder_;
  std::uint64_t decoded_ = 0;
};

}  // namespace kavrel
