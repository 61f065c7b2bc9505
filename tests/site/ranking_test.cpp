#include "site/ranking.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "net/error.h"
#include "site/header_sets.h"
#include "support/stand_in_site.h"
#include "support/test_limits.h"

namespace kavrel {
namespace {

using links = std::vector<std::string>;

class RankingTest : public ::testing::Test {
 protected:
  std::vector<std::string> get_url(const std::string& url) {
    return kavrel::get_url(url, {"http://127.0.0.1:9", testing::test_limits}, {});
  }
};

TEST_F(RankingTest, ListAddressJoinsTheChosenPiecesOntoTheOrigin) {
  struct address_case {
    int a, b, c, d;
    const char* path;
  };
  // The numbers are positions in tables, not the values that appear in the address. {1, 12, 1, 3}
  // becomes origin, 181, 1 and 30, in that order; the last index maps 0, 1, 2 and 3 to 1, 3, 7 and
  // 30.
  const std::vector<address_case> cases = {
      {0, 0, 0, 0, "/ranking/all/0/0/1"},     {1, 12, 1, 3, "/ranking/origin/181/1/30"},
      {0, 12, 0, 3, "/ranking/all/181/0/30"}, {1, 0, 1, 0, "/ranking/origin/0/1/1"},
      {0, 2, 1, 1, "/ranking/all/168/1/3"},   {1, 9, 0, 2, "/ranking/origin/119/0/7"},
      {0, 11, 0, 0, "/ranking/all/5/0/1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(list_address("http://127.0.0.1:4321", c.a, c.b, c.c, c.d),
              std::string("http://127.0.0.1:4321") + c.path)
        << c.a << "," << c.b << "," << c.c << "," << c.d;
  }
}

// Each call has a single bad index, so each of the four is checked by itself. 2, 13 and 4 lie one
// past the largest index accepted above, and -1 tries the lower end.
TEST_F(RankingTest, ListAddressRefusesAnIndexOutsideItsTable) {
  EXPECT_THROW(list_address("http://127.0.0.1:4321", 2, 0, 0, 0), std::out_of_range);
  EXPECT_THROW(list_address("http://127.0.0.1:4321", 0, 13, 0, 0), std::out_of_range);
  EXPECT_THROW(list_address("http://127.0.0.1:4321", 0, 0, -1, 0), std::out_of_range);
  EXPECT_THROW(list_address("http://127.0.0.1:4321", 0, 0, 0, 4), std::out_of_range);
}

// Writes the link in raw, so a line feed or an &amp; reaches the reader unchanged. The list item
// and the div stay open, because only the opening tags and the link matter here.
std::string entry(std::string_view link) {
  return "<li><div class=\"info\"><a href=\"" + std::string(link) + "\" target=\"_blank\">t</a>";
}

TEST(ReadListLinks, TakesEveryExactEntryInPageOrder) {
  struct list_case {
    const char* name;
    std::string page;
    links expected;
  };
  // The near misses at the end each differ from the exact opening text in one respect, such as a
  // space or the quote style, and must yield nothing. An empty link still counts as an entry: it
  // gives one empty string, whereas a page with no entry gives an empty list.
  const std::vector<list_case> cases = {
      {"no entry", "<html><div class=\"info\">nothing linked</div></html>", {}},
      {"empty page", "", {}},
      {"page order, repeats kept",
       entry("//www.example/video/av2") + entry("//www.example/video/av1") +
           entry("//www.example/video/av2"),
       {"//www.example/video/av2", "//www.example/video/av1", "//www.example/video/av2"}},
      {"taken as written: not completed, not unescaped",
       entry("/video/av7?a=1&amp;b=2") + entry("video/av8"),
       {"/video/av7?a=1&amp;b=2", "video/av8"}},
      {"a line feed inside a link: that entry is passed over",
       entry("http://x/bro\nken") + entry("http://x/whole"),
       {"http://x/whole"}},
      {"a line feed and nothing after", entry("http://x/bro\nken"), {}},
      {"empty link", entry(""), {""}},
      {"unterminated at the end",
       entry("http://x/a") + "<div class=\"info\"><a href=\"http://x/b",
       {"http://x/a"}},
      {"a space between the tags", "<div class=\"info\"> <a href=\"http://x/a\">", {}},
      {"another attribute first", "<div class=\"info\"><a title=\"t\" href=\"http://x/a\">", {}},
      {"single quotes", "<div class='info'><a href='http://x/a'>", {}},
      {"a second class", "<div class=\"info wide\"><a href=\"http://x/a\">", {}},
      {"capital letters", "<DIV class=\"info\"><A href=\"http://x/a\">", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_list_links(c.page), c.expected) << c.name;
}

TEST_F(RankingTest, GetUrlReadsThePageWithThePageHeadersAndRefusesAnErrorStatus) {
  testing::stand_in_site site;
  site.add({.path = "/ranking/all/0/0/1",
            .body = "<ul>" + entry("http://a/1") + "\n" + entry("http://a/2") + "</ul>"});
  // The body holds a well-formed entry, so only the status can cause the refusal.
  site.add({.path = "/missing", .status = 404, .body = entry("http://a/3")});

  EXPECT_EQ(get_url(site.url("/ranking/all/0/0/1")), (links{"http://a/1", "http://a/2"}));
  // An error page is no list, even when it holds something that looks like a link.
  try {
    get_url(site.url("/missing"));
    ADD_FAILURE() << "an error page was read as a list";
  } catch (const request_error& error) {
    EXPECT_EQ(error.kind(), request_error::failure::error_status);
    EXPECT_EQ(error.status(), 404);
    EXPECT_EQ(error.address(), site.url("/missing"));
  }

  const auto requests = site.requests();
  // One request for each address: the 404 was not tried again.
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "GET");
    bool page_agent = false;
    for (const auto& [name, value] : request.headers)
      page_agent = page_agent || (name == "User-Agent" && value == headers().front().second);
    EXPECT_TRUE(page_agent) << request.target;
  }
}

// Covers two failures: a server that takes the connection but closes it before sending headers,
// and a port where no connection can be made. Both must surface as request_error and not as an
// empty list, which would look like a page without links.
TEST_F(RankingTest, GetUrlThrowsWhenNoAnswerCanBeHad) {
  testing::stand_in_site site;
  site.add({.path = "/closed", .close_before_headers = true});
  EXPECT_THROW(get_url(site.url("/closed")), request_error);
  EXPECT_THROW(get_url("http://127.0.0.1:9/ranking/all/0/0/1"), request_error);
}

}  // namespace
}  // namespace kavrel
