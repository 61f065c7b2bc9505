#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "site/header_sets.h"

namespace kavrel {

// Response headers of one answer, names lower-cased for lookup.
class response_headers {
 public:
  void add(std::string_view name, std::string_view value);
  void clear() { entries_.clear(); }
  std::optional<std::string_view> find(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

// Receives one streamed answer. on_answer comes once, before any body byte;
// on_body brings the body, with any content encoding undone, as it arrives.
// Either may throw: the transfer stops and the exception reaches the caller.
class stream_receiver {
 public:
  virtual ~stream_receiver() = default;
  virtual void on_answer(long status, const response_headers& headers) = 0;
  // wire_bytes: body bytes received off the network so far (before decoding).
  virtual void on_body(std::string_view bytes, std::uint64_t wire_bytes) = 0;
};

// GETs url and returns the body as text, whatever the status.
// Throws request_error when no answer can be had.
std::string fetch_text(const std::string& url, const header_list& headers);

// GETs url and streams the answer into receiver. With resume_from > 0 the
// request asks for the rest of the body from that offset (Range). Throws
// request_error when the transfer fails or ends before the announced length.
void fetch_stream(const std::string& url, const header_list& headers, stream_receiver& receiver,
                  std::uint64_t resume_from = 0);

}  // namespace kavrel
