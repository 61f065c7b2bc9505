#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <type_traits>

namespace kavrel::platform {

// Why a file may not be kept under the name it was given, once the job has
// made it from a title (job/file_names.h): Windows refuses some characters
// in a name (\ / : * ? " < > | and the control characters), takes some
// names for devices (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, in any
// case and with any ending after a dot) and reads some names as others
// (dots and spaces at the end are dropped). Linux keeps every name.
enum class name_refusal {
  character = 1,  // holds a character that no name on this system may hold
  device,         // names a device, not a file
  altered,        // the system would store the file under another name
};

const std::error_category& file_name_category();
std::error_code make_error_code(name_refusal refusal);

// Why this system would not keep a file created at `path` under the very
// name it was given, or no error when it would.
std::error_code refusal_of(const std::filesystem::path& path);

}  // namespace kavrel::platform

template <>
struct std::is_error_code_enum<kavrel::platform::name_refusal> : std::true_type {};
