#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/retry.h"
#include "net/transfer_limits.h"

namespace kavrel {

// Request headers, sent in this order.
using header_list = std::vector<std::pair<std::string, std::string>>;

// Response headers of one answer, names lower-cased for lookup.
class response_headers {
 public:
  void add(std::string_view name, std::string_view value);
  void clear() { entries_.clear(); }
  std::optional<std::string_view> find(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

// Receives one streamed answer per try. on_answer comes once per try, before
// any body byte; on_body brings the body, with any content encoding undone,
// as it arrives. Either may throw: the transfer stops, is not tried again,
// and the exception reaches the caller.
class stream_receiver {
 public:
  virtual ~stream_receiver() = default;
  virtual void on_answer(long status, const response_headers& headers) = 0;
  // wire_bytes: body bytes received off the network so far (before decoding).
  virtual void on_body(std::string_view bytes, std::uint64_t wire_bytes) = 0;
  // Where a further try picks up: with an offset above 0 it asks for the
  // rest of the body from there (Range).
  virtual std::uint64_t resume_offset() const { return 0; }
};

// GETs url and returns the body as text, whatever the status. Tries again as
// retrycheck says, telling on_retry (which may be empty) before each pause.
// Throws request_error when no answer can be had.
std::string fetch_text(const std::string& url, const header_list& headers,
                       const transfer_limits& limits, const retry_listener& on_retry);

// GETs url and streams the answer into receiver, trying again as retrycheck
// says; an answer that will be tried again never reaches the receiver.
// Throws request_error when the transfer fails or ends before the announced
// length.
void fetch_stream(const std::string& url, const header_list& headers, stream_receiver& receiver,
                  const transfer_limits& limits, const retry_listener& on_retry);

}  // namespace kavrel
