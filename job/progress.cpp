#include "job/progress.h"

#include <array>
#include <charconv>

namespace kavrel {

namespace {
constexpr std::string_view full_bar = ">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>";
static_assert(full_bar.size() == bar_width);
}  // namespace

std::string two_decimals(double value) {
  std::array<char, 64> digits{};
  const auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), value,
                                          std::chars_format::fixed, 2);
  if (error != std::errc()) return "nan";
  return std::string(digits.data(), end);
}

std::string size_line(std::string_view file_name, std::uint64_t announced) {
  std::string line(file_name);
  line += "文件大小 ：";
  line += two_decimals(static_cast<double>(announced) / 1024 / 1024);
  line += " MB\n";
  return line;
}

void append_progress(std::string& out, std::uint64_t received, std::uint64_t announced) {
  // A body longer than announced can only come from a content encoding; the
  // bar never runs past its width.
  const std::uint64_t shown = announced == 0 ? 0 : std::min(received, announced);
  const std::uint64_t bar = announced == 0 ? bar_width : shown * bar_width / announced;
  const double percent =
      announced == 0 ? 100.0 : static_cast<double>(shown) / static_cast<double>(announced) * 100;
  std::array<char, 32> digits{};
  const auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), percent,
                                          std::chars_format::fixed, 2);
  out += "\r[下载进度]:";
  out += full_bar.substr(0, bar);
  if (error == std::errc()) out.append(digits.data(), end);
  out += '%';
}

}  // namespace kavrel
