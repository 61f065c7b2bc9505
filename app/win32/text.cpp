/*
 * Converts between UTF-8 and UTF-16 with the Windows API, calling it twice: once to count the
 * output, once to fill a string of that size.
 */
#include "app/win32/text.h"

#include <windows.h>

#include <limits>
#include <stdexcept>

namespace kavrel::win32 {

namespace {

// The API takes int lengths, and a larger size cast to int could become -1, which means
// null-terminated.
int checked_length(std::size_t size) {
  if (size > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    throw std::length_error("text too long to convert");
  return static_cast<int>(size);
}

}  // namespace

std::wstring utf16_from_utf8(std::string_view text) {
  // The API treats a zero length as an error, so empty text returns early.
  if (text.empty()) return {};
  const int length = checked_length(text.size());
  const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  std::wstring result(static_cast<std::size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), length, result.data(), units);
  return result;
}

std::string utf8_from_utf16(std::wstring_view text) {
  if (text.empty()) return {};
  const int length = checked_length(text.size());
  // Counts bytes, not characters: the single unit of "é" needs two.
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), length, result.data(), bytes, nullptr, nullptr);
  return result;
}

}  // namespace kavrel::win32
