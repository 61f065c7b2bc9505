#pragma once

#include <string>

#ifdef _WIN32
#include <stdlib.h>

#include "platform/platform.h"
#else
#include <stdlib.h>
#endif

namespace kavrel::testing {

// Sets an environment variable of this process, seen by getenv and by the
// system's own calls alike, and by the programs it starts. `value` is UTF-8.
inline void set_environment(const std::string& name, const std::string& value) {
#ifdef _WIN32
  ::_wputenv_s(platform::path_from_utf8(name).c_str(), platform::path_from_utf8(value).c_str());
#else
  ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

}  // namespace kavrel::testing
