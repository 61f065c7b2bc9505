#pragma once

// The choices that make up a ranking list: plain tables with nothing of the
// network behind them, so that a window can read them.

#include <array>
#include <string_view>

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

}  // namespace kavrel
