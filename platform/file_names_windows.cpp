#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>

#include "platform/file_names.h"

namespace kavrel::platform {

bool keeps_file_name(const std::filesystem::path& path) {
  const std::wstring name = path.filename().native();
  if (name.empty()) return false;
  for (const wchar_t c : name)
    if (c < 32 || std::wstring_view(L"<>:\"/\\|?*").find(c) != std::wstring_view::npos)
      return false;
  // Windows' own reading of the path says the rest: a device comes back as
  // \\.\CON, a name with dots or spaces at its end comes back without them.
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (size == 0) return false;
    if (size < full.size()) {
      full.resize(size);
      break;
    }
    full.resize(size);
  }
  if (full.starts_with(L"\\\\.\\")) return false;
  return std::filesystem::path(full).filename().native() == name;
}

}  // namespace kavrel::platform
