#include "job/progress.h"

#include <gtest/gtest.h>

namespace kavrel {
namespace {

std::string progress(std::uint64_t received, std::uint64_t announced) {
  std::string out;
  append_progress(out, received, announced);
  return out;
}

TEST(Progress, BarIsWholeFiftiethsAndPercentHasTwoDecimals) {
  const std::string bar50(50, '>');
  const std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> cases = {
      {1024, 1024, "\r[下载进度]:" + bar50 + "100.00%"},
      {1024, 3000, "\r[下载进度]:" + std::string(17, '>') + "34.13%"},  // 17.06 bars, 34.1333 %
      {2048, 3000, "\r[下载进度]:" + std::string(34, '>') + "68.27%"},
      {3000, 3000, "\r[下载进度]:" + bar50 + "100.00%"},
      {1024, 1'000'000, "\r[下载进度]:0.10%"},
      {1, 200, "\r[下载进度]:0.50%"},
      {1024, 102'400'000, "\r[下载进度]:0.00%"},
  };
  for (const auto& [received, announced, expected] : cases)
    EXPECT_EQ(progress(received, announced), expected) << received << "/" << announced;
}

TEST(Progress, SizeLineShowsMebibytesWithTwoDecimals) {
  EXPECT_EQ(size_line("t_temp.mp3", 0), "t_temp.mp3文件大小 ：0.00 MB\n");
  EXPECT_EQ(size_line("t_temp.mp4", 1'572'864), "t_temp.mp4文件大小 ：1.50 MB\n");
  EXPECT_EQ(size_line("中 文_temp.mp4", 5'000), "中 文_temp.mp4文件大小 ：0.00 MB\n");
  EXPECT_EQ(size_line("x_temp.mp4", 629'145'600), "x_temp.mp4文件大小 ：600.00 MB\n");
}

TEST(Progress, TwoDecimalsRoundsAsPrintfDoes) {
  EXPECT_EQ(two_decimals(1.005), "1.00");  // 1.005 is 1.00499... in binary
  EXPECT_EQ(two_decimals(0.125), "0.12");  // exact tie goes to even
  EXPECT_EQ(two_decimals(2.675), "2.67");
  EXPECT_EQ(two_decimals(1.0), "1.00");
}

}  // namespace
}  // namespace kavrel
