#pragma once

// The window as a table, for every toolkit that draws it: each control with
// its text and place, in the order it is created (which is also the order in
// which later controls lie over earlier ones). Positions are pixels at
// 100 % display scale (96 dpi); a window on a scaled display multiplies them.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "site/ranking_tables.h"

namespace kavrel::layout {

inline constexpr std::string_view title = "Kavrel";
inline constexpr int client_width = 750;
inline constexpr int client_height = 350;

// The font of every control with text: first the face the texts were laid
// out in, then faces that stand in for it where it is not installed and
// still show Chinese (the Windows window asks for the first alone).
inline constexpr std::array<std::string_view, 4> font_faces = {
    "微软雅黑", "Microsoft YaHei", "WenQuanYi Micro Hei", "Noto Sans CJK SC"};
inline constexpr std::string_view font_face = font_faces.front();
inline constexpr int font_points = 15;

// The entry is wide enough for this many digits.
inline constexpr int entry_characters = 12;

// Text colours, 0xRRGGBB.
inline constexpr unsigned red = 0xFF0000;

enum class control_kind { label, frame, radio_button, entry, button };

// The ranking choice a radio button sets, by the order `method_rank` takes
// them in: list kind (a), zone (b), submission range (c), period (d).
enum class choice { none = -1, list_kind = 0, zone = 1, range = 2, period = 3 };
inline constexpr std::size_t choice_count = 4;

// What a push button runs.
enum class command { none, single_video, ranking };

struct control {
  control_kind kind;
  std::string_view name;
  std::string_view text;       // UTF-8; empty for frames and the entry
  int x, y;                    // top-left corner in the window
  int width = 0, height = 0;   // frames only; others take the size of their content
  choice sets = choice::none;  // radio buttons: the choice they set...
  int value = 0;               // ...to this index
  command runs = command::none;
  // Labels: the colour of the text, 0xRRGGBB; none keeps the style's.
  std::optional<unsigned> colour{};
};

namespace detail {

constexpr control label(std::string_view name, std::string_view text, int x, int y,
                        std::optional<unsigned> colour = std::nullopt) {
  return {control_kind::label, name, text, x, y, 0, 0, choice::none, 0, command::none, colour};
}

constexpr control frame(std::string_view name, int x, int y, int width, int height) {
  return {control_kind::frame, name, {}, x, y, width, height};
}

template <std::size_t size>
constexpr control radio(std::string_view name, const std::array<ranking_choice, size>& table,
                        choice sets, int value, int x, int y) {
  return {control_kind::radio_button, name, table[value].label, x, y, 0, 0, sets, value};
}

constexpr control button(std::string_view name, command runs, int x, int y) {
  return {control_kind::button, name, "下载！", x, y, 0, 0, choice::none, 0, runs};
}

}  // namespace detail

inline constexpr std::array<control, 31> controls = [] {
  using namespace detail;
  return std::array<control, 31>{{
      // The one red text: it warns that the window will not answer.
      label("notice", "下载过程中，此页面会未响应，下载完就好啦！", 300, 275, red),

      label("rank_label", "下载排行榜所有视频", 5, 10),
      frame("frame_1", 5, 50, 100, 80),
      radio("area_0", area, choice::list_kind, 0, 8, 55),
      radio("area_1", area, choice::list_kind, 1, 8, 90),
      frame("frame_2", 150, 50, 120, 80),
      radio("time_0", time, choice::range, 0, 153, 55),
      radio("time_1", time, choice::range, 1, 153, 90),
      frame("frame_3", 320, 50, 260, 80),
      radio("duration_0", duration, choice::period, 0, 323, 55),
      radio("duration_1", duration, choice::period, 1, 323, 90),
      radio("duration_2", duration, choice::period, 2, 460, 55),
      radio("duration_3", duration, choice::period, 3, 460, 90),
      frame("frame_4", 5, 140, 670, 80),
      radio("zone_0", zone, choice::zone, 0, 8, 145),
      radio("zone_1", zone, choice::zone, 1, 100, 145),
      radio("zone_2", zone, choice::zone, 2, 192, 145),
      radio("zone_3", zone, choice::zone, 3, 320, 145),
      radio("zone_4", zone, choice::zone, 4, 412, 145),
      radio("zone_5", zone, choice::zone, 5, 504, 145),
      radio("zone_6", zone, choice::zone, 6, 8, 180),
      radio("zone_7", zone, choice::zone, 7, 100, 180),
      radio("zone_8", zone, choice::zone, 8, 192, 180),
      radio("zone_9", zone, choice::zone, 9, 320, 180),
      radio("zone_10", zone, choice::zone, 10, 412, 180),
      radio("zone_11", zone, choice::zone, 11, 504, 180),
      radio("zone_12", zone, choice::zone, 12, 596, 180),
      button("rank_button", command::ranking, 625, 65),

      label("av_label", "下载指定av号视频(输入数字即可)", 5, 230),
      {control_kind::entry, "av_entry", {}, 5, 279},
      button("av_button", command::single_video, 172, 270),
  }};
}();

}  // namespace kavrel::layout
