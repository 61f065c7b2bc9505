#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>

#include "platform/file_names.h"

namespace kavrel::platform {

namespace {

// The characters no Windows name holds.
bool refused_in_names(wchar_t c) {
  return c < 0x20 || std::wstring_view(L"\\/:*?\"<>|").find(c) != std::wstring_view::npos;
}

}  // namespace

std::error_code refusal_of(const std::filesystem::path& path) {
  const std::wstring name = path.filename().native();
  if (name.empty()) return name_refusal::altered;
  for (const wchar_t c : name)
    if (refused_in_names(c)) return name_refusal::character;
  // Windows' own reading of the path says the rest: a device comes back as
  // \\.\CON, a name with dots or spaces at its end comes back without them.
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (size == 0) return name_refusal::altered;
    if (size < full.size()) {
      full.resize(size);
      break;
    }
    full.resize(size);
  }
  if (full.starts_with(L"\\\\.\\")) return name_refusal::device;
  if (std::filesystem::path(full).filename().native() != name) return name_refusal::altered;
  return {};
}

}  // namespace kavrel::platform
