// Pages made of many title-class spans, each read in one pass. The search
// used to look through the whole tree again each time such a span closed:
// a megabyte of them then took minutes, far beyond this program's time limit
// in tests/site/CMakeLists.txt, while one pass takes milliseconds.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "site/video_page.h"

namespace kavrel {
namespace {

std::string repeated(std::string_view piece, std::size_t bytes) {
  std::string page;
  page.reserve(bytes + piece.size());
  while (page.size() < bytes) page += piece;
  return page;
}

TEST(TitleSearch, AMegabyteOfTitleSpansIsReadInOnePass) {
  constexpr std::size_t megabyte = 1 << 20;
  struct page_case {
    const char* name;
    std::string page;
    std::optional<std::string> title;
  };
  const page_case cases[] = {
      {"empty spans, then the title",
       repeated("<span class=\"tit\"></span>", megabyte) + "<span class=\"tit\">Last</span>",
       "Last"},
      {"spans holding only elements",
       repeated("<span class='tit tr-fix'><b></b></span>", megabyte) +
           "<span class=\"tit\">Last</span>",
       "Last"},
      {"empty spans and no title", repeated("<span class=\"tit\"></span>", megabyte),
       std::nullopt},
  };
  for (const auto& c : cases) {
    untitled_counter untitled;
    EXPECT_EQ(find_title(c.page), c.title) << c.name;
    EXPECT_EQ(read_video_page(c.page, untitled).title, c.title.value_or("未命名1")) << c.name;
  }
}

}  // namespace
}  // namespace kavrel
