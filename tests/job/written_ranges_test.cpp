/*
 * Replays lists of written pieces into a fresh written_ranges, then asks for the first missing
 * byte below a total and for the furthest byte written. The two answers are independent: {0, 30}
 * with {60, 40} leaves a gap at 30 and still ends at 100.
 */
#include "job/written_ranges.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

namespace kavrel {
namespace {

// Pieces as connections write them, in any order, and what they leave
// unwritten of a 100-byte stream.
TEST(WrittenRanges, FindsTheFirstByteNeverWrittenWhateverTheOrder) {
  struct row {
    const char* name;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pieces;  // offset, size
    // No value means that bytes 0 to 99 were all written; a gap at the tail counts too, so {0, 99}
    // gives 99.
    std::optional<std::uint64_t> first_gap;
    std::uint64_t end;
  };
  const std::vector<row> rows = {
      {"nothing", {}, 0, 0},
      {"one run", {{0, 40}, {40, 60}}, std::nullopt, 100},
      {"two connections, the later range first", {{50, 50}, {0, 30}, {30, 20}}, std::nullopt, 100},
      {"the start never written", {{10, 90}}, 0, 100},
      {"a hole between two ranges", {{0, 30}, {60, 40}}, 30, 100},
      {"a hole filled last, bridging three ranges", {{0, 10}, {20, 10}, {40, 60}, {10, 30}},
       std::nullopt, 100},
      {"a piece written again over others", {{0, 20}, {30, 70}, {10, 30}}, std::nullopt, 100},
      {"a piece inside one already written", {{0, 50}, {10, 5}}, 50, 50},
      {"the tail never written", {{0, 99}}, 99, 99},
      {"an empty piece in the hole", {{0, 30}, {30, 0}, {31, 69}}, 30, 100},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    written_ranges written;
    for (const auto& [offset, size] : r.pieces) written.add(offset, size);
    EXPECT_EQ(written.first_gap(100), r.first_gap);
    EXPECT_EQ(written.end(), r.end);
  }
}

TEST(WrittenRanges, AnEmptyStreamIsWholeAndAClearedOneStartsOver) {
  written_ranges written;
  EXPECT_EQ(written.first_gap(0), std::nullopt);
  written.add(0, 100);
  written.clear();
  // Bytes 0 to 49 have to count as missing again. Had clear() kept the earlier piece, the answer
  // would be no gap.
  written.add(50, 50);
  EXPECT_EQ(written.first_gap(100), 0u);
}

}  // namespace
}  // namespace kavrel
