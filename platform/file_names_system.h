#pragma once

// The part of the file-name rule that each system words for itself
// (file_names_posix.cpp, file_names_windows.cpp), behind file_names.h.

namespace kavrel::platform::detail {

// Whether this system drops byte `c` of a UTF-8 title, on top of the nine
// characters every system drops. Only single-byte characters are ever
// dropped, so a character of several bytes is never cut.
bool dropped_on_this_system(unsigned char c);

}  // namespace kavrel::platform::detail
