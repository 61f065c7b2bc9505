#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace kavrel {

// A request that got no usable answer.
class request_error : public error {
 public:
  enum class failure {
    host_not_found,  // the host name did not resolve
    connect_failed,  // the connection was refused or could not be made
    timed_out,       // no connection within the connect time-out
    stalled,         // no data for the stall time-out
    too_slow,        // data came, but slower than the low-speed limit for its whole period
    certificate,     // the peer's certificate or the TLS handshake was not trusted
    no_length,       // a stream answered without a content-length
    bad_length,  // a content-length that is not a number, or a part other than the one asked for
    redirects,   // a redirect loop or too many redirects
    refused_scheme,  // an address other than http or https
    bad_address,     // an address that is not well formed
    not_http,        // something answered at an http address, but not in HTTP
    cut,             // the connection broke during the answer
    short_body,      // the server ended its answer before it had sent what it announced
    bad_encoding,    // a compressed answer that cannot be decoded
    // an answer in a content encoding this program cannot decode (yet)
    unknown_encoding,
    too_large,       // a page larger than any page is allowed to be
    // an encoded stream that decodes to far more than any real stream
    // would, for the bytes it sent (transfer_limits::largest_inflation)
    compression_bomb,
    error_status,    // an answer with an error status where a page was needed
    rate_limited,    // still refused for being asked too often, after the waits it was given
    other,
  };

  // address: the address that was asked for; detail: the reason in the
  // transfer library's or the program's own words; status: the status of
  // the last answer, 0 when none came. The message is made by
  // request_message(), at the stage that stage_of() gives the kind.
  request_error(failure kind, std::string address, std::string detail, long status = 0);

  failure kind() const { return kind_; }
  const std::string& address() const { return address_; }
  const std::string& detail() const { return detail_; }
  long status() const { return status_; }

 private:
  failure kind_;
  std::string address_;
  std::string detail_;
  long status_;
};

// The one wording of a request that went wrong: "GET <address> failed:
// <detail>", or, when an answer came and is what is wrong with it,
// "<address> <detail>" (as in "... answered 503").
enum class request_stage { no_answer, answered };
std::string request_message(std::string_view address, std::string_view detail,
                            request_stage stage = request_stage::no_answer);

// The one rule for the stage of a failure: `answered` when what the answer
// said is at fault (its status, its length, its range), whether it came
// first or after a failed try; `no_answer` for everything else, even when
// an answer had begun (it broke, ended short, or could not be decoded).
request_stage stage_of(request_error::failure kind);

// How every message tells an answer's status: "answered 503".
std::string answered_with(long status);

}  // namespace kavrel
