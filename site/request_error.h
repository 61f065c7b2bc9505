#pragma once

#include <stdexcept>
#include <string>

namespace kavrel {

// A request or file-system failure. The message names what failed (the
// address or the path) and why. A transient failure (a connection refused,
// cut or stalled, a server error) may go away if the request is made again.
class request_error : public std::runtime_error {
 public:
  enum class kind { lasting, transient };

  explicit request_error(const std::string& message, kind what = kind::lasting)
      : std::runtime_error(message), transient_(what == kind::transient) {}

  bool transient() const { return transient_; }

 private:
  bool transient_;
};

}  // namespace kavrel
