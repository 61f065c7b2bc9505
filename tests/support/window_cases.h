#pragma once

// How the window behaves when it is used, for the tests of both windows:
// what a user types or clicks, and which command the window runs with which
// arguments. Each test carries the steps out with its own toolkit and
// records the commands its window runs; what it must see is written here
// once. Header-only, so that the Windows window's test, which links nothing
// of the stand-in site, can read it as well.

#include <array>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/layout.h"

namespace kavrel::testing::window_cases {

// One thing a user does to the window.
struct step {
  enum class kind {
    click,    // presses the control named `text`
    type,     // types `text` into the entry, a character at a time
    replace,  // puts `text` in the entry in place of what it held
  };
  kind what;
  std::string_view text;  // UTF-8
};

inline step click(std::string_view control) {
  return {step::kind::click, control};
}
inline step type(std::string_view text) {
  return {step::kind::type, text};
}
inline step replace(std::string_view text) {
  return {step::kind::replace, text};
}

// A command the window ran, with what it was given.
struct command_call {
  layout::command command = layout::command::none;
  std::string av;                // single video: the entry's text
  std::array<int, 4> choices{};  // ranking: list kind, zone, submission range, period

  bool operator==(const command_call&) const = default;
};

inline command_call single_video(std::string av) {
  return {layout::command::single_video, std::move(av), {}};
}
inline command_call ranking(int list_kind, int zone, int range, int period) {
  return {layout::command::ranking, {}, {list_kind, zone, range, period}};
}

inline void PrintTo(const command_call& call, std::ostream* out) {
  if (call.command == layout::command::single_video) {
    *out << "single_video(\"" << call.av << "\")";
  } else if (call.command == layout::command::ranking) {
    *out << "ranking(" << call.choices[0] << ", " << call.choices[1] << ", " << call.choices[2]
         << ", " << call.choices[3] << ")";
  } else {
    *out << "no command";
  }
}

struct behaviour_case {
  std::string_view what;
  std::vector<step> steps;
  std::vector<command_call> runs;  // in the order they ran
};

// Carried out in this order on one window, each case where the one before
// left it.
inline const std::vector<behaviour_case> cases = {
    {"at the start the first choice of each group is taken",
     {click("rank_button")},
     {ranking(0, 0, 0, 0)}},
    {"a choice of each group",
     {click("area_1"), click("zone_12"), click("time_1"), click("duration_3"),
      click("rank_button")},
     {ranking(1, 12, 1, 3)}},
    {"the choices not changed stay",
     {click("zone_2"), click("duration_2"), click("rank_button")},
     {ranking(1, 2, 1, 2)}},
    {"back to the first of some groups",
     {click("area_0"), click("zone_6"), click("time_0"), click("duration_1"), click("rank_button")},
     {ranking(0, 6, 0, 1)}},
    {"the last click in a group counts",
     {click("zone_9"), click("zone_11"), click("duration_0"), click("rank_button")},
     {ranking(0, 11, 0, 0)}},
    {"an empty entry goes on as it is", {click("av_button")}, {single_video("")}},
    {"the entry goes on as typed, spaces and letters too",
     {type(" 170001 x "), click("av_button")},
     {single_video(" 170001 x ")}},
    {"whatever the entry holds",
     {replace("  中文 12\t"), click("av_button")},
     {single_video("  中文 12\t")}},
    {"a character beyond the first 65536, typed",
     {replace(""), type("av\U00020000"), click("av_button")},
     {single_video("av\xF0\xA0\x80\x80")}},
    {"each button runs its own command, the choices and the entry kept",
     {click("zone_7"), click("rank_button"), click("av_button")},
     {ranking(0, 7, 0, 0), single_video("av\xF0\xA0\x80\x80")}},
};

// Whether a radio button is taken when the window opens: the first of its
// choice's buttons.
inline bool taken_at_start(const layout::control& row) {
  return row.kind == layout::control_kind::radio_button && row.value == 0;
}

// The rows of the radio buttons that lie in the frame of row `frame`: those
// that follow it in the table.
inline std::vector<std::size_t> buttons_in_frame(std::size_t frame) {
  std::vector<std::size_t> rows;
  for (std::size_t row = frame + 1;
       row < layout::controls.size() &&
       layout::controls[row].kind == layout::control_kind::radio_button;
       ++row)
    rows.push_back(row);
  return rows;
}

}  // namespace kavrel::testing::window_cases
