#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace kavrel {

// One capture found in a text: the captured run and where the scan goes on
// (just past the terminator).
struct capture {
  std::string_view text;
  std::size_t next = 0;
};

// Finds the first place at or after `from` where `opening` occurs and is
// followed by a shortest run of characters other than a line feed that ends
// in `terminator`. An occurrence whose run meets a line feed first is passed
// over, as a regular-expression search would. Linear in the text length.
class capture_scanner {
 public:
  capture_scanner(std::string_view text, std::string_view opening, std::string_view terminator)
      : text_(text), opening_(opening), terminator_(terminator) {}

  std::optional<capture> next(std::size_t from);

 private:
  std::string_view text_, opening_, terminator_;
  // Positions found by earlier calls, reused while still ahead of the scan so
  // that many openings on one long line do not rescan that line.
  std::size_t line_feed_ = 0, line_feed_from_ = std::string_view::npos;
  std::size_t terminator_at_ = 0, terminator_from_ = std::string_view::npos;
};

}  // namespace kavrel
