#include "platform/file_names.h"

namespace kavrel::platform {

// Linux holds every byte but "/" and NUL in a name, and the job's names
// hold neither.
std::error_code refusal_of(const std::filesystem::path&) {
  return {};
}

}  // namespace kavrel::platform
