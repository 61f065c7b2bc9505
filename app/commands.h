#pragma once

#include <string>

#include "app/settings.h"
#include "app/window_commands.h"
#include "site/video_page.h"

namespace kavrel {

class console;

// The two commands the window runs, over one settings value, the console
// they write to and the untitled counter of the run.
class commands {
 public:
  // `out` is the program's console, made by its main; it outlives these
  // commands. `listener` is told of the phases of every download job they
  // run (the benchmark times them by it); the program leaves it empty.
  commands(const settings& values, console& out, job_listener listener = {});

  // Downloads the video whose number was typed.
  void method_av(const std::string& av);

  // Downloads every video of one ranking list, chosen by an index into each
  // of the ranking tables (list kind, zone, submission range, period), and
  // says which positions of the list failed.
  void method_rank(int a, int b, int c, int d);

  console& output() const { return out_; }

 private:
  site_settings site_;
  job_settings job_;
  console& out_;
  // Lasts as long as these commands: for the program, its whole run.
  untitled_counter untitled_;
};

// What a window's buttons run: these commands, over their console. The window
// is handed them by the program's main, which makes one commands value for
// the whole run.
window_commands window_commands_of(commands& run);

}  // namespace kavrel
