#include "site/header_sets.h"

#include <gtest/gtest.h>

namespace kavrel {
namespace {

// The header sets are what the site's servers look at: only requests that
// carry them get pages with stream descriptions and streams at all. These
// values are agreed with the site, not chosen here, so they are written out
// once; every other test compares what is sent with these functions.
TEST(HeaderSets, AreTheOnesTheSiteExpects) {
  EXPECT_EQ(headers(), (header_list{{"User-Agent",
                                     "Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 "
                                     "(KHTML, like Gecko) Chrome/80.0.3987.87 Safari/537.36"}}));
  EXPECT_EQ(download_headers("https://www.bilibili.com"),
            (header_list{
                {"User-Agent",
                 "Mozilla/5.0 (Windows NT 6.2; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
                 "Chrome/58.0.3029.110 Safari/537.36 SE 2.X MetaSr 1.0"},
                {"Referer", "https://www.bilibili.com/video/av6499012"},
                {"Origin", "https://www.bilibili.com"},
                {"Accept", "*/*"},
                {"Accept-Encoding", "gzip, deflate, sdch, br"},
                {"Accept-Language", "zh-CN,zh;q=0.8"},
            }));
  // The two that name the site follow the origin they are given.
  const header_list stand_in = download_headers("http://127.0.0.1:8080");
  ASSERT_EQ(stand_in.size(), 6u);
  EXPECT_EQ(stand_in[1].second, "http://127.0.0.1:8080/video/av6499012");
  EXPECT_EQ(stand_in[2].second, "http://127.0.0.1:8080");
}

}  // namespace
}  // namespace kavrel
