#pragma once

// The window speaks UTF-16, the rest of the program UTF-8.

#include <string>
#include <string_view>

namespace kavrel::win32 {

std::wstring utf16_from_utf8(std::string_view text);

// Unpaired surrogates, which no keyboard types, come out as U+FFFD.
std::string utf8_from_utf16(std::wstring_view text);

}  // namespace kavrel::win32
