/*
 * Captures what stands between an opening and the next terminator on the same line. The scanner
 * keeps its last terminator and line feed positions between calls, which pays off while from moves
 * forward.
 */
#include "site/text_scan.h"

namespace kavrel {

namespace {

// Returns text.find(needle, from), reusing the cached answer of an earlier
// search when that answer is still at or after `from`.
std::size_t cached_find(std::string_view text, std::string_view needle, std::size_t from,
                        std::size_t& found, std::size_t& searched_from) {
  // A cached npos also stays valid, being larger than any from; a from that moved back searches
  // anew.
  if (searched_from == std::string_view::npos || searched_from > from || found < from) {
    found = text.find(needle, from);
    searched_from = from;
  }
  return found;
}

}  // namespace

std::optional<capture> capture_scanner::next(std::size_t from) {
  while (from <= text_.size()) {
    const std::size_t open = text_.find(opening_, from);
    if (open == std::string_view::npos) return std::nullopt;
    const std::size_t start = open + opening_.size();
    const std::size_t end =
        cached_find(text_, terminator_, start, terminator_at_, terminator_from_);
    if (end == std::string_view::npos) return std::nullopt;
    const std::size_t line_feed = cached_find(text_, "\n", start, line_feed_, line_feed_from_);
    if (line_feed == std::string_view::npos || line_feed > end) {
      return capture{text_.substr(start, end - start), end + terminator_.size()};
    }
    // One step on, not past the whole opening, so that an overlapping occurrence is still found.
    from = open + 1;
  }
  return std::nullopt;
}

}  // namespace kavrel
