/*
 * Keeps sorted half-open ranges, merged as they are added, so that the first range alone tells
 * where the first gap is.
 */
#include "job/written_ranges.h"

#include <algorithm>

namespace kavrel {

void written_ranges::add(std::uint64_t offset, std::uint64_t size) {
  if (size == 0) return;
  range added{offset, offset + size};
  // Every range that overlaps or touches the new one becomes part of it.
  const auto first = std::lower_bound(ranges_.begin(), ranges_.end(), added.begin,
                                      [](const range& r, std::uint64_t at) { return r.end < at; });
  auto last = first;
  // With [0, 10) and [20, 30) kept, adding [10, 20) takes in both and leaves [0, 30).
  for (; last != ranges_.end() && last->begin <= added.end; ++last) {
    added.begin = std::min(added.begin, last->begin);
    added.end = std::max(added.end, last->end);
  }
  if (first == last) {
    ranges_.insert(first, added);
    return;
  }
  *first = added;
  ranges_.erase(first + 1, last);
}

std::optional<std::uint64_t> written_ranges::first_gap(std::uint64_t length) const {
  if (length == 0) return std::nullopt;
  if (ranges_.empty() || ranges_.front().begin > 0) return 0;
  if (ranges_.front().end >= length) return std::nullopt;
  // No two ranges touch, so the byte at the first one's end is missing: [0, 10) and [20, 30) give
  // 10 for length 30.
  return ranges_.front().end;
}

}  // namespace kavrel
