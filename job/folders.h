#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace kavrel {

// Where finished videos go, and where their streams wait to be joined; both
// relative to the working directory.
inline const std::filesystem::path download_folder = "Sorvane";
inline const std::filesystem::path temp_folder = download_folder / "temp";

// A path from UTF-8 text, whatever the platform's own encoding.
inline std::filesystem::path utf8_path(std::string_view text) {
  return platform::path_from_utf8(text);
}

}  // namespace kavrel
