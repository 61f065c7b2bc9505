#include "platform/file_names.h"
#include "platform/file_names_system.h"

namespace kavrel::platform {

// Linux holds every byte but "/" and NUL in a name; the nine are dropped
// already, and a title holds no NUL.
bool detail::dropped_on_this_system(unsigned char) {
  return false;
}

std::error_code refusal_of(const std::filesystem::path&) {
  return {};
}

}  // namespace kavrel::platform
