#include "site/header_sets.h"

namespace kavrel {

namespace {
// Pages are asked for as a desktop browser would: the site sends the player's
// stream descriptions only in the pages it serves to browsers.
constexpr const char* page_user_agent =
    "Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/80.0.3987.87 Safari/537.36";
// The stream servers answer only requests that look as if a browser's player
// on the site made them: a browser's user agent, the site as Referer and
// Origin. The Referer names one fixed video page; any page of the site serves,
// and a fixed one keeps the header set the same for every stream.
constexpr const char* download_user_agent =
    "Mozilla/5.0 (Windows NT 6.2; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/58.0.3029.110 Safari/537.36 SE 2.X MetaSr 1.0";
constexpr const char* referer_path = "/video/av6499012";
}  // namespace

header_list headers() {
  return {{"User-Agent", page_user_agent}};
}

header_list download_headers(std::string_view site_origin) {
  const std::string origin(site_origin);
  return {
      {"User-Agent", download_user_agent},
      {"Referer", origin + referer_path},
      {"Origin", origin},
      {"Accept", "*/*"},
      {"Accept-Encoding", "gzip, deflate, sdch, br"},
      {"Accept-Language", "zh-CN,zh;q=0.8"},
  };
}

}  // namespace kavrel
