#include "platform/file_names.h"

#include <string>

namespace kavrel::platform {

namespace {

class file_name_category : public std::error_category {
 public:
  const char* name() const noexcept override { return "file name"; }
  std::string message(int) const override {
    return "this system would not keep a file under this name (a device name such as CON or "
           "NUL, dots or spaces at its end, or a character it refuses)";
  }
};

}  // namespace

std::error_code name_not_kept() {
  static const file_name_category category;
  return {1, category};
}

}  // namespace kavrel::platform
