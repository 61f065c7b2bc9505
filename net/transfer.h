#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/body_decoder.h"
#include "net/error.h"
#include "net/http.h"
#include "net/retry.h"
#include "net/transfer_limits.h"

// The parts of a request that fetch_text and fetch_stream share: one try
// carried out by libcurl, and the retries around it.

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

// Why a receiver stops a try early, in the words the retry line and the error show.
struct try_stop {
  try_outcome outcome = try_outcome::other;
  std::string detail;
};
using try_verdict = std::optional<try_stop>;

// Readies `decoder` for the encoding the answer's Content-Encoding names, or
// stops the try when it names one this program cannot decode.
try_verdict start_decoding(const response_headers& headers, std::optional<body_decoder>& decoder);

// Receives one try's answer. Each call may stop the try by returning a stop;
// an exception thrown ends the try and reaches the caller of run_try.
class try_receiver {
 public:
  virtual ~try_receiver() = default;
  // Once, before any body byte, when the status and headers are known.
  virtual try_verdict on_answer(long status, const response_headers& headers) = 0;
  // The body as it comes off the wire, any content encoding still on.
  virtual try_verdict on_body(std::string_view bytes) = 0;
  // The transfer has ended without a fault of its own.
  virtual try_verdict on_end() = 0;
};

// What one try asks for besides the address and the headers.
struct try_request {
  std::uint64_t range_from = 0;  // above 0: only the bytes from here on (Range)
  std::string if_range;  // with a range: the validator the stream must still match (If-Range)
};

// How one try ended and, when not with a whole answer, why in words.
struct try_report {
  try_end end;
  std::string detail;
};

// One GET of `url` with libcurl, its body handed to `receiver`.
try_report run_try(const std::string& url, const header_list& headers,
                   const transfer_limits& limits, const try_request& request,
                   try_receiver& receiver);

// Runs one_try until retrycheck (with `rate`) says done, pausing as
// retry_pause says before each new try and telling on_retry (which may be
// empty) first; throws request_error when it gives up. One_try is told
// whether another try would be allowed after it.
void with_retries(const std::string& url, const transfer_limits& limits,
                  const retry_listener& on_retry, too_many_requests rate,
                  const std::function<try_report(bool tries_left)>& one_try);

// Refuses, with request_error, an address whose scheme is not http or https.
void require_web_scheme(const std::string& url);

}  // namespace kavrel
