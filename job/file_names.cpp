#include "job/file_names.h"

#include "platform/own_files.h"

namespace kavrel {

namespace {

constexpr std::string_view removed_everywhere = "\\/:*?\"<>|";

bool dropped(char32_t c) {
  if (c < 0x80) return c < 0x20 || c == 0x7F || removed_everywhere.find(static_cast<char>(c)) !=
                                                    std::string_view::npos;
  return (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The length of the UTF-8 character at the start of `text` and its code
// point; a byte that starts no whole character is taken alone, kept as it
// came (its code point then stands for no character that is dropped).
std::size_t next_character(std::string_view text, char32_t& code_point) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 1;
  if (lead >= 0xF0 && lead <= 0xF4)
    length = 4;
  else if (lead >= 0xE0 && lead <= 0xEF)
    length = 3;
  else if (lead >= 0xC2 && lead <= 0xDF)
    length = 2;
  code_point = lead;
  if (length == 1 || length > text.size()) {
    code_point = lead < 0x80 ? lead : 0xFFFD;
    return 1;
  }
  code_point = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) {
      code_point = 0xFFFD;
      return 1;
    }
    code_point = (code_point << 6) | (byte(i) & 0x3F);
  }
  return length;
}

}  // namespace

file_name file_name_of(std::string_view title, std::size_t longest_suffix) {
  const std::size_t room =
      platform::longest_name > longest_suffix ? platform::longest_name - longest_suffix : 0;
  file_name result;
  result.name.reserve(title.size());
  std::size_t used = 0;
  while (!title.empty()) {
    char32_t code_point = 0;
    const std::size_t length = next_character(title, code_point);
    const std::string_view character = title.substr(0, length);
    title.remove_prefix(length);
    if (dropped(code_point)) continue;
    used += platform::name_units(character);
    if (used > room) {
      result.shortened = true;
      break;
    }
    result.name.append(character);
  }
  return result;
}

}  // namespace kavrel
