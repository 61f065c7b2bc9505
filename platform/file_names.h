#pragma once

#include <filesystem>
#include <system_error>

namespace kavrel::platform {

// Whether a file created at `path` is stored under the very name it was
// given. On Linux any name is. Windows takes some names for devices (CON,
// NUL, COM1, LPT1 and the like, with any ending), drops dots and spaces at
// the end of a name, and refuses < > : " | ? * and control characters in
// one (a colon would even name a hidden stream of another file): a file
// written under such a name is not there afterwards under that name.
bool keeps_file_name(const std::filesystem::path& path);

// The error code of a file not made because keeps_file_name said no.
std::error_code name_not_kept();

}  // namespace kavrel::platform
