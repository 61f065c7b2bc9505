#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kavrel {

// What a video's title becomes as the name of its files, on every system
// alike: the title without
// - the nine characters \ / : * ? " < > |, which no Windows name holds (a
//   slash would make a folder on Linux);
// - the control characters (U+0000 to U+001F, U+007F and U+0080 to U+009F):
//   Windows holds none in a name, and a line feed in a name breaks every
//   line that shows it;
// - the bidirectional controls (U+061C, U+200E, U+200F, U+202A to U+202E,
//   U+2066 to U+2069), which let a name show another ending than its own;
// then cut at the end of a character, when it is longer than this system
// keeps with `longest_suffix` after it (255 bytes on Linux, 255 UTF-16
// units on Windows). Nothing else changes: no trimming, every other byte
// kept as it came.
struct file_name {
  std::string name;
  bool shortened = false;
};
file_name file_name_of(std::string_view title, std::size_t longest_suffix);

}  // namespace kavrel
