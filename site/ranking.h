#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "net/retry.h"
#include "site/settings.h"

namespace kavrel {

// One choice of the ranking list: the piece of the list address it stands
// for and the text the window shows for it.
struct ranking_choice {
  std::string_view piece;
  std::string_view label;
};

// List kind.
inline constexpr std::array<ranking_choice, 2> area = {{
    {"all/", "全站榜"},
    {"origin/", "原创榜"},
}};

// Zone: the site's own zone numbers, in the order the window shows them.
inline constexpr std::array<ranking_choice, 13> zone = {{
    {"0", "全站"},
    {"1", "动画"},
    {"168", "国创相关"},
    {"3", "音乐"},
    {"129", "舞蹈"},
    {"4", "游戏"},
    {"36", "科技"},
    {"188", "数码"},
    {"160", "生活"},
    {"119", "鬼畜"},
    {"155", "时尚"},
    {"5", "娱乐"},
    {"181", "影视"},
}};

// Submission range.
inline constexpr std::array<ranking_choice, 2> time = {{
    {"/0/", "全部投稿"},
    {"/1/", "近期投稿"},
}};

// Period the list is counted over.
inline constexpr std::array<ranking_choice, 4> duration = {{
    {"1", "日排行"},
    {"3", "三日排行"},
    {"7", "周排行"},
    {"30", "月排行"},
}};

// The address of one ranking list on the site at `origin`, from an index
// into each table above. Throws std::out_of_range for an index outside its
// table.
std::string list_address(std::string_view origin, int a, int b, int c, int d);

// The video links of a list page, in page order, duplicates kept, each as it
// stands in the page.
std::vector<std::string> read_list_links(std::string_view page);

// Reads a list page and returns its video links, telling on_retry (which may
// be empty) before each retry. Throws request_error when no answer can be
// had, and when the list is answered with an error status (400 or above,
// after the retries a server error gets).
std::vector<std::string> get_url(const std::string& url, const site_settings& site,
                                 const retry_listener& on_retry);

}  // namespace kavrel
