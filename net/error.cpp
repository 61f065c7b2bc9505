/*
 * Turns a failed request into an exception with a readable message: the failure's kind picks the
 * stage, and the stage picks the wording.
 */
#include "net/error.h"

#include <utility>

namespace kavrel {

std::string request_message(std::string_view address, std::string_view detail,
                            request_stage stage) {
  std::string message;
  if (stage == request_stage::no_answer) message = "GET ";
  message += address;
  message += stage == request_stage::no_answer ? " failed: " : " ";
  message += detail;
  return message;
}

request_stage stage_of(request_error::failure kind) {
  using failure = request_error::failure;
  switch (kind) {
    case failure::no_length:
    case failure::bad_length:
    case failure::error_status:
    case failure::rate_limited:
      return request_stage::answered;
    // A kind not listed above falls through to here and reads as "GET <address> failed: <detail>".
    default:
      return request_stage::no_answer;
  }
}

std::string answered_with(long status) {
  return "answered " + std::to_string(status);
}

// The base is initialised before the members, so the message is built while address and detail are
// still whole; the moves come after.
request_error::request_error(failure kind, std::string address, std::string detail, long status)
    : error(request_message(address, detail, stage_of(kind))),
      kind_(kind),
      address_(std::move(address)),
      detail_(std::move(detail)),
      status_(status) {}

}  // namespace kavrel
