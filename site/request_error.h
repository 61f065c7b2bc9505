#pragma once

#include <stdexcept>
#include <string>

namespace kavrel {

// A request or file-system failure. The message names what failed (the
// address or the path) and why.
class request_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace kavrel
