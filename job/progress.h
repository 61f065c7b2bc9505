#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kavrel {

// Bytes per progress step: one update per piece of this size.
inline constexpr std::uint64_t chunk_size = 1024;
inline constexpr std::uint64_t bar_width = 50;

// "<stream file's name>文件大小 ：12.34 MB" and a line feed.
std::string size_line(std::string_view file_name, std::uint64_t announced);

// Appends one progress update: a carriage return, the bar and the percentage.
void append_progress(std::string& out, std::uint64_t received, std::uint64_t announced);

// Progress updates appended as append_progress writes them, the last text
// kept: a long stream's consecutive updates mostly read the same (a
// hundredth of a percent of 600 MB is some sixty updates), and such an
// update is copied rather than formatted again.
class progress_texts {
 public:
  void append(std::string& out, std::uint64_t received, std::uint64_t announced);

 private:
  bool kept_ = false;
  std::uint64_t announced_ = 0, bar_ = 0, hundredths_ = 0;
  std::string text_{};
};

// A number with two decimals, rounded as printf's "%.2f" does.
std::string two_decimals(double value);

}  // namespace kavrel
