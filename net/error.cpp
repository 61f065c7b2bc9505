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

request_error::request_error(failure kind, std::string address, std::string detail, long status)
    : error(request_message(address, detail,
                            status > 0 ? request_stage::answered : request_stage::no_answer)),
      kind_(kind),
      address_(std::move(address)),
      detail_(std::move(detail)),
      status_(status) {}

}  // namespace kavrel
