#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "platform/file_names.h"
#include "platform/file_names_system.h"
#include "platform/platform.h"

namespace kavrel::platform {

// No Windows name holds a control character.
bool detail::dropped_on_this_system(unsigned char c) {
  return c >= 0x01 && c <= 0x1F;
}

std::error_code refusal_of(const std::filesystem::path& path) {
  const std::wstring name = path.filename().native();
  if (name.empty()) return name_refusal::altered;
  // The characters a title loses are the ones Windows refuses: a name that
  // still holds one did not come through file_name_from_title.
  const std::string utf8 = utf8_from_path(path.filename());
  if (file_name_from_title(utf8) != utf8) return name_refusal::character;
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
