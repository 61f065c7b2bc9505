#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace kavrel::platform {

// The one rule for naming files after videos, per system.
//
// A title becomes a file name by losing the nine characters \ / : * ? " < >
// |, on every system alike: Windows refuses them all in a name, Linux the
// slash. Windows can hold no control character (U+0001 to U+001F) in a name
// either, so there the title loses those too, and a video whose title holds
// a tab is saved on Windows as on Linux, only without the tab (Linux keeps
// it). Nothing else changes: no trimming, no length limit, every other byte
// kept as it came.
std::string file_name_from_title(std::string_view title);

// Why a file may still not be kept under the name it was given, once made
// from a title and given its ending: Windows takes some names for devices
// (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, in any case and with any
// ending after a dot) and reads some names as others (dots and spaces at
// the end are dropped). A name that holds a character that
// file_name_from_title drops is refused too: it did not come from a title.
enum class name_refusal {
  character = 1,  // holds a character that no name on this system may hold
  device,         // names a device, not a file
  altered,        // the system would store the file under another name
};

const std::error_category& file_name_category();
std::error_code make_error_code(name_refusal refusal);

// Why this system would not keep a file created at `path` under the very
// name it was given, or no error when it would. Linux keeps every name.
std::error_code refusal_of(const std::filesystem::path& path);

}  // namespace kavrel::platform

template <>
struct std::is_error_code_enum<kavrel::platform::name_refusal> : std::true_type {};
