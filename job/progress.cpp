#include "job/progress.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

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

void progress_texts::append(std::string& out, std::uint64_t received, std::uint64_t announced) {
  // Past this the sums below would not fit 64 bits; such a stream is
  // formatted update by update.
  constexpr std::uint64_t largest_quick = UINT64_MAX / 1'000'000;
  if (announced == 0 || announced > largest_quick) {
    append_progress(out, received, announced);
    return;
  }
  const std::uint64_t shown = std::min(received, announced);
  const std::uint64_t bar = shown * bar_width / announced;
  // The percentage in ten-thousandths, rounded down. Its last two digits
  // say which hundredth the text rounds to, except near half of one, where
  // the rounding of the floating-point percentage decides: the error of
  // that division is far below a ten-thousandth, so only 49 and 50 are in
  // doubt.
  const std::uint64_t ten_thousandths = shown * 1'000'000 / announced;
  const std::uint64_t below = ten_thousandths % 100;
  if (below == 49 || below == 50) {
    append_progress(out, received, announced);
    return;
  }
  const std::uint64_t hundredths = ten_thousandths / 100 + (below > 50 ? 1 : 0);
  if (!kept_ || announced != announced_ || bar != bar_ || hundredths != hundredths_) {
    text_.clear();
    append_progress(text_, received, announced);
    kept_ = true;
    announced_ = announced;
    bar_ = bar;
    hundredths_ = hundredths;
  }
  out += text_;
}

}  // namespace kavrel
