/*
 * Lets a name_refusal travel as a std::error_code: the code carries the enumerator's number and a
 * reference to one shared category, which turns the number back into a sentence.
 */
#include "platform/file_names.h"

#include <string>

namespace kavrel::platform {

namespace {

class file_name_error_category : public std::error_category {
 public:
  const char* name() const noexcept override { return "file name"; }
  std::string message(int value) const override {
    switch (static_cast<name_refusal>(value)) {
      case name_refusal::character:
        return "this system would not keep a file under this name (a character it refuses)";
      case name_refusal::device:
        return "this system would not keep a file under this name (a device name such as CON "
               "or NUL)";
      case name_refusal::altered:
        return "this system would not keep a file under this name (it would store it under "
               "another, as with dots or spaces at its end)";
    }
    // Reached only by a number outside the enum, such as 0.
    return "this system would not keep a file under this name";
  }
};

}  // namespace

// Categories compare by address, so codes made anywhere must share this one object, built on the
// first call.
const std::error_category& file_name_category() {
  static const file_name_error_category category;
  return category;
}

std::error_code make_error_code(name_refusal refusal) {
  return {static_cast<int>(refusal), file_name_category()};
}

}  // namespace kavrel::platform
