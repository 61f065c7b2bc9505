#include "site/header_sets.h"

#include "site/site_settings.h"

namespace kavrel {

namespace {
constexpr const char* page_user_agent =
    "Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/80.0.3987.87 Safari/537.36";
constexpr const char* download_user_agent =
    "Mozilla/5.0 (Windows NT 6.2; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/58.0.3029.110 Safari/537.36 SE 2.X MetaSr 1.0";
constexpr const char* referer_path = "/video/av6499012";
}  // namespace

header_list headers() {
  return {{"User-Agent", page_user_agent}};
}

header_list download_headers() {
  const std::string origin(site_origin());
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
