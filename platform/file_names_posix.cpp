#include "platform/file_names.h"

namespace kavrel::platform {

bool keeps_file_name(const std::filesystem::path&) {
  return true;
}

}  // namespace kavrel::platform
