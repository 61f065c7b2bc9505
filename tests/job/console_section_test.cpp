// The held section event by event: the video's writes, interleaved with
// the audio's, must come out as if the video had begun only once the
// audio's section was over, in either console mode.

#include "job/console_section.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job/console.h"
#include "output_reader.h"

namespace kavrel {
namespace {

using testing::output_reader;

// One event: who writes ("a" the audio, live; "v" the video, held until
// "a over"), and what: "text ...", "progress R A", "end" (end_line).
struct event {
  char who;
  std::string what;
};

void apply(console_section& section, const std::string& what) {
  if (what == "end") {
    section.end_line();
  } else if (what.starts_with("progress ")) {
    const auto space = what.find(' ', 9);
    section.write_progress(std::stoull(what.substr(9, space - 9)),
                           std::stoull(what.substr(space + 1)));
  } else {
    section.write(what.substr(5));
  }
}

// What the console shows for the events as they came, the video held
// until the audio is over.
std::string interleaved(console::mode mode, const std::vector<event>& events) {
  output_reader output(output_reader::kind::pipe);
  {
    console out(output.file(), mode, std::chrono::hours(1));
    console_section audio(out, console_section::state::live);
    console_section video(out, console_section::state::holding);
    for (const event& each : events) {
      if (each.what == "over")
        video.release();
      else
        apply(each.who == 'a' ? audio : video, each.what);
    }
    video.release();
  }
  return output.finish();
}

// What it showed when the video began once the audio was over.
std::string one_after_the_other(console::mode mode, const std::vector<event>& events) {
  output_reader output(output_reader::kind::pipe);
  {
    console out(output.file(), mode, std::chrono::hours(1));
    console_section live(out, console_section::state::live);
    for (const char who : {'a', 'v'})
      for (const event& each : events)
        if (each.who == who && each.what != "over") apply(live, each.what);
  }
  return output.finish();
}

TEST(ConsoleSection, AHeldSectionShowsWhatItWouldHaveShownLive) {
  struct row {
    const char* name;
    std::vector<event> events;
    std::string every;  // every_update's output, the video held
  };
  const std::string retry = "\n连接出错（cut），0.02秒后重试（第1次，最多4次）\n";
  const std::vector<row> rows = {
      {"the video's size line and progress while the audio runs",
       {{'a', "text A\n"},
        {'a', "progress 1 2"},
        {'v', "text \n"},
        {'v', "text V\n"},
        {'v', "progress 1 4"},
        {'a', "progress 2 2"},
        {'v', "progress 2 4"},
        {'a', "over"},
        {'v', "progress 4 4"}},
       "A\n\r[下载进度]:>>>>>>>>>>>>>>>>>>>>>>>>>50.00%\r[下载进度]:"
       ">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>100.00%\nV\n"
       "\r[下载进度]:>>>>>>>>>>>>25.00%\r[下载进度]:>>>>>>>>>>>>>>>>>>>>>>>>>50.00%"
       "\r[下载进度]:>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>100.00%"},
      {"a retry line held between the video's progress updates",
       {{'a', "text A\n"},
        {'v', "text V\n"},
        {'v', "progress 1 4"},
        {'v', "text " + retry},
        {'a', "progress 1 1"},
        {'v', "progress 2 4"},
        {'a', "over"}},
       {}},
      {"a backup line ends the line the console is on when shown, not when held",
       {{'a', "text A\n"},
        {'a', "progress 1 2"},
        {'v', "end"},
        {'v', "text backup\n"},
        {'v', "end"},
        {'v', "text V\n"},
        {'a', "progress 2 2"},
        {'a', "over"},
        {'v', "end"}},
       {}},
      {"nothing of the video while the audio runs", {{'a', "text A\n"}, {'a', "over"}}, "A\n"},
      {"the video whole before the audio is over, evenly and unevenly spaced updates",
       {{'a', "text A\n"},
        {'v', "text V\n"},
        {'v', "progress 1024 5000"},
        {'v', "progress 2048 5000"},
        {'v', "progress 3072 5000"},
        {'v', "progress 3500 5000"},
        {'v', "progress 5000 5000"},
        {'a', "progress 7 7"},
        {'a', "over"}},
       {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    for (const auto mode : {console::mode::every_update, console::mode::newest_update}) {
      SCOPED_TRACE(mode == console::mode::every_update ? "every update" : "newest update");
      EXPECT_EQ(interleaved(mode, r.events), one_after_the_other(mode, r.events));
    }
    if (!r.every.empty()) {
      EXPECT_EQ(interleaved(console::mode::every_update, r.events), r.every);
    }
  }
}

// Past its bound the section lets progress updates go, then goes live
// early: memory stays small and no line is lost.
TEST(ConsoleSection, WhatIsHeldIsBoundedAndNoLineIsLost) {
  std::vector<event> events = {{'a', "text A\n"}};
  // Updates spaced so unevenly that each is a run of its own.
  for (std::uint64_t i = 1; i <= 2 * console_section::held_items; ++i)
    events.push_back({'v', "progress " + std::to_string(i * i) + " 100000000"});
  const std::string line(1000, 'x');
  for (int i = 0; i < 100; ++i) events.push_back({'v', "text \n" + line + std::to_string(i)});
  events.push_back({'a', "over"});
  const std::string shown = interleaved(console::mode::every_update, events);
  for (int i = 0; i < 100; ++i)
    EXPECT_NE(shown.find(line + std::to_string(i)), std::string::npos) << i;
  EXPECT_NE(shown.find("\r[下载进度]:"), std::string::npos);
}

}  // namespace
}  // namespace kavrel
