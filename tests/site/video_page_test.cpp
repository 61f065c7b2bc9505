/*
 * Feeds small hand-made pages to the page reader and compares the stream addresses and the title
 * that come out. Two helpers build the input: one writes a stream description, the other wraps a
 * title span and two such descriptions in a page. The address tests ask for one list of patterns
 * at a time, while the title tests either read the page as a whole or set find_title against
 * parse_title. Numbers for untitled pages come from a counter that each test makes itself, so no
 * test depends on what another one has used up.
 */
#include "site/video_page.h"

#include <gtest/gtest.h>


namespace kavrel {
namespace {

// The text ends in quote and comma because a capture runs up to that pair. The address goes in as
// it is, so a case can put a backslash or a line feed into it.
std::string stream(std::string_view id, std::string_view url) {
  return "{\"id\":" + std::string(id) + ",\"baseUrl\":\"" + std::string(url) + "\",";
}

// No value in `expected` means that nothing may match, which differs from an empty string: a
// stream with an empty address still counts as found.
struct match_case {
  const char* name;
  std::string page;
  std::optional<std::string> expected;
};

TEST(MatchUrl, TakesThePreferredIdWhereverItStandsAndNothingElse) {
  const std::vector<match_case> cases = {
      {"list order beats page order", stream("64", "http://a/64") + stream("80", "http://a/80"),
       "http://a/80"},
      {"falls through to a later id", "x" + stream("32", "http://a/32") + "y", "http://a/32"},
      {"id 160 is not id 16", stream("160", "http://a/160"), std::nullopt},
      {"id 16 next to 160", stream("160", "http://a/160") + stream("16", "http://a/16"),
       "http://a/16"},
      {"first occurrence of the winning id",
       stream("64", "http://a/first") + stream("64", "http://a/second"), "http://a/first"},
      {"shortest capture stops at the first quote-comma",
       "{\"id\":80,\"baseUrl\":\"http://a/x\",\"backup\":\"y\",", "http://a/x"},
      {"line feed inside the capture: that place is passed over",
       "{\"id\":80,\"baseUrl\":\"http://a/\nbroken\"," + stream("80", "http://a/whole"),
       "http://a/whole"},
      {"line feed and nothing after", "{\"id\":80,\"baseUrl\":\"http://a/\nbroken\",",
       std::nullopt},
      {"carriage return is an ordinary character", stream("80", "http://a/\rx"), "http://a/\rx"},
      {"no unescaping", stream("80", "http:\\/\\/a\\/b\\u0026c"), "http:\\/\\/a\\/b\\u0026c"},
      {"empty capture", stream("80", ""), ""},
      {"spacing differs: no match", "{\"id\": 80,\"baseUrl\":\"http://a/80\",", std::nullopt},
      {"no stream description", "<html>nothing here</html>", std::nullopt},
  };
  for (const auto& c : cases) {
    // All cases share this check, so the name is what tells in a failure which one it was.
    EXPECT_EQ(match_url(video_patterns(), c.page), c.expected) << c.name;
  }
}

TEST(MatchUrl, AudioIdsFollowTheirOwnOrder) {
  // The stream expected to lose stands first, so taking whatever comes first in the page would
  // fail.
  const std::string page = stream("30216", "http://a/low") + stream("30232", "http://a/mid");
  EXPECT_EQ(match_url(audio_patterns(), page), "http://a/mid");
}

// The title element in the head holds other text, so a reader that took the title from there would
// be caught. Audio and video have different addresses, which shows up a mix-up of the two.
std::string page_with_title(std::string_view span) {
  return "<html><head><title>ignored</title></head><body><h1>" + std::string(span) + "</h1>" +
         stream("30280", "http://a/audio") + stream("80", "http://a/video") + "</body></html>";
}

TEST(ReadVideoPage, TitleComesFromTheSpanWithAnExactClass) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<span class=\"tit\">Plain title</span>", "Plain title"},
      {"<span class=\"tit tr-fix\">  Spaced  </span>", "  Spaced  "},
      {"<span class=\"other\">No</span><span class='tit'>Second span</span>", "Second span"},
      {"<span class=\"tit\">A/B</span>", "AB"},
      {"<span class=\"tit\">a\\b/c:d*e?f\"g&lt;h&gt;i|j</span>", "abcdefghij"},
      {"<span class=\"tit\">中文 标题 &amp; more</span>", "中文 标题 & more"},
      {"<span class=\"tit\">/\\:*?|</span>", ""},
      {"<span class=\"tit\">first</span><span class=\"tit\">second</span>", "first"},
  };
  for (const auto& [span, title] : cases) {
    untitled_counter untitled;
    const auto result = read_video_page(page_with_title(span), untitled);
    EXPECT_EQ(result.title, title) << span;
    EXPECT_EQ(result.audio_url, "http://a/audio");
    EXPECT_EQ(result.video_url, "http://a/video");
  }
}

TEST(FindTitle, ReadingTheTopOfThePageGivesWhatTheWholePageGives) {
  // The long script puts the end of the page far behind the spans under test. It also follows the
  // tops that leave a span, a tag or a comment open, so those run on into it.
  const std::string tail = "<script>" + std::string(20000, 'x') + "</script></body></html>";
  const std::vector<std::string> pages = {
      "<html><head><title>tit</title></head><body><span>a</span><span class=\"tit\">Real</span>",
      "<span class=\"tit\"><span>inner</span>After inner</span>",
      "<span class=\"tit\"> </span>",
      "<span class=\"tit\">  </span><span class=\"tit\">Second</span>",
      "<!-- <span class=\"tit\">commented</span> --><span class='tit'>Live</span>",
      "<!-- <span class=\"tit\">commented</span>",
      "<script>var s = \"tit\"; document.write('</span>');</script><span class=tit>Bare</span>",
      "<SPAN CLASS=\"tit\">Upper</SPAN><span class=\"tit\">lower</span>",
      "<span class=\"&#116;it\">Encoded</span><span class=\"tit\">Plain</span>",
      "<span class=\"tit tr-fix\">A &amp; B</span>",
      "<textarea><span class=\"tit\">in text</span></textarea><span class=\"tit\">out</span>",
      "<p class=\"tit\">not a span</p></span><div><span class=\"tit\">Late</span></div>",
      "<span class=\"tit\">unclosed",
      "<span class=\"tit\">a</span",
      "<span class='tit'>x</spanx>y</span>",
      "<span class='tit'>x</s</span>C",
      "<span class=\"tit\">a<b>b</b></span><span class=\"tit\">c</span>",
      "<span class=\"tit\">outer<span class=\"tit\">inner</span>more</span>",
      "<span class=\"tit\"><span class=\"tit\">inner</span>outer</span>",
      "<span class=\"tit\"></span><span class=\"tit\"><b></b></span><span class=\"tit\">Third</span>",
      "<span class=\"tit\">outer<span class=\"tit\"></span>more</span>",
      "<span class=\"tit\"><span class=\"tit\"></span>after</span><span class=\"tit\">x</span>",
      "<span class=\"tit\"><script>s</script></span><span class=\"tit\">y</span>",
  };
  for (const auto& top : pages) {
    const std::string page = top + tail;
    // parse_title serves as the reference here, so the pages need no written-down titles. A new
    // page can be added to the list without working out its answer, but the check tells only
    // whether the two functions agree.
    EXPECT_EQ(find_title(page), parse_title(page)) << top;
  }
}

TEST(ReadVideoPage, UntitledPagesAreNumberedThroughTheRun) {
  // Pages with no span of an exact class, or one with no text in it.
  untitled_counter untitled;
  // The class holds tit as one of its words, yet it is not one of the exact values, so the page
  // counts as untitled.
  EXPECT_EQ(read_video_page("<span class=\"tit extra\">x</span>", untitled).title, "未命名1");
  EXPECT_EQ(read_video_page("<span class=\"tit\">t</span>", untitled).title, "t");
  // The titled page in between used no number, so this one gets 2 and not 3.
  EXPECT_EQ(read_video_page("<span class=\"tit\"></span>", untitled).title, "未命名2");
}

TEST(ReadVideoPage, PageWithoutStreamsStillHasItsTitle) {
  untitled_counter untitled;
  // Missing streams leave the two addresses empty; they neither throw nor cost the page its title.
  const auto result = read_video_page("<span class=\"tit\">Only a title</span>", untitled);
  EXPECT_EQ(result.title, "Only a title");
  EXPECT_FALSE(result.audio_url);
  EXPECT_FALSE(result.video_url);
}

TEST(ReadVideoPage, LargePageIsReadQuickly) {
  // Many openings on one long line without an end must not make the scan
  // quadratic. A linear scan of these 5 MB takes milliseconds; a quadratic
  // one looks at some 10^12 bytes and runs for hours, so the test's time-out
  // (tests/site/CMakeLists.txt) ends it, on any machine, however loaded.
  std::string page = "<span class=\"tit\">Big</span>";
  while (page.size() < 5'000'000) page += "{\"id\":80,\"baseUrl\":\"x";
  // The openings above, some 238,000 of them at 21 bytes each, have no quote and comma behind them
  // before this line feed, and a capture may not cross it. So each of them must be passed over,
  // and the first whole video address is the one added here.
  page += "\n" + stream("80", "http://a/end") + stream("30280", "http://a/audio");
  untitled_counter untitled;
  const auto result = read_video_page(page, untitled);
  EXPECT_EQ(result.video_url, "http://a/end");
  EXPECT_EQ(result.audio_url, "http://a/audio");
}

}  // namespace
}  // namespace kavrel
