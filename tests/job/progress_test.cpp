#include "job/progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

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

// The kept text stands in for formatting only where formatting would give
// the same bytes: every update of a sequence is checked against its own
// formatting, the halves of a hundredth (3.125 % prints 3.12) among them.
TEST(Progress, KeptTextsAreTheFormattedTexts) {
  progress_texts texts;
  std::string kept;
  const auto same = [&](std::uint64_t received, std::uint64_t announced) {
    kept.clear();
    texts.append(kept, received, announced);
    return kept == progress(received, announced);
  };
  // Every count of small streams, updates in order as a download gives them.
  for (std::uint64_t announced = 0; announced <= 1200; ++announced)
    for (std::uint64_t received = 0; received <= announced + 2; ++received)
      ASSERT_TRUE(same(received, announced)) << received << "/" << announced;
  // Whole streams a piece at a time, sizes of the benchmark and past the
  // quick path's reach; then streams taken by turns, as two sections give them.
  for (const std::uint64_t announced :
       {599'761'680ull, 59'733'445ull, 1'073'741'831ull, 18'446'744'073'709ull, 3ull << 44}) {
    const std::uint64_t step = std::max<std::uint64_t>(chunk_size, announced / 2'000'000);
    for (std::uint64_t received = 0; received <= announced; received += step)
      ASSERT_TRUE(same(received, announced)) << received << "/" << announced;
  }
  for (std::uint64_t received = 0; received < 4'000'000; received += chunk_size) {
    ASSERT_TRUE(same(received, 59'733'445));
    ASSERT_TRUE(same(received * 10, 599'761'680));
  }
  // Each half of a hundredth of a large stream, and the count after it:
  // 3.125 % prints 3.12, a byte more 3.13.
  for (std::uint64_t half = 1; half < 20'000; half += 2) {
    ASSERT_TRUE(same(half * 1024, 20'000 * 1024)) << half;
    ASSERT_TRUE(same(half * 1024 + 1, 20'000 * 1024)) << half;
  }
  // Counts drawn at random, each with its neighbours.
  std::mt19937_64 random(20261218);
  for (int draw = 0; draw < 200'000; ++draw) {
    const std::uint64_t announced = random() % 20'000'000'000'000ull + 1;
    const std::uint64_t received = random() % (announced + 1);
    for (const std::uint64_t each : {received, received + 1, received + chunk_size})
      ASSERT_TRUE(same(each, announced)) << each << "/" << announced;
  }
}

}  // namespace
}  // namespace kavrel
