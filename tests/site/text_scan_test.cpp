/*
 * Checks which captures a scanner yields when it is asked again and again, each time from the
 * place the last capture gave.
 */
#include "site/text_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavrel {
namespace {

std::vector<std::string> all_captures(std::string_view text, std::string_view opening,
                                      std::string_view terminator) {
  capture_scanner scanner(text, opening, terminator);
  std::vector<std::string> found;
  std::size_t from = 0;
  // Only an empty result ends the loop, so a scanner that gave back its own starting place would
  // hang here.
  while (const auto next = scanner.next(from)) {
    found.emplace_back(next->text);
    from = next->next;
  }
  return found;
}

TEST(CaptureScanner, FindsEveryCaptureInOrderPassingOverBrokenOnes) {
  using list = std::vector<std::string>;
  EXPECT_EQ(all_captures("<a>x\"<a>y\"<a>x\"", "<a>", "\""), (list{"x", "y", "x"}));
  EXPECT_EQ(all_captures("<a>bro\nken\" <a>ok\"", "<a>", "\""), (list{"ok"}));
  // The search for the end starts behind the first opening, so the second one is plain text.
  EXPECT_EQ(all_captures("<a><a>inner\"", "<a>", "\""), (list{"<a>inner"}));
  EXPECT_EQ(all_captures("<a>open to the end", "<a>", "\""), (list{}));
  EXPECT_EQ(all_captures("", "<a>", "\""), (list{}));
  EXPECT_EQ(all_captures("<a>\"", "<a>", "\""), (list{""}));
}

}  // namespace
}  // namespace kavrel
