#pragma once

#include <string>

#include "app/settings.h"
#include "site/video_page.h"

namespace kavrel {

class console;

// The two commands the window runs, over one settings value and the
// untitled counter of the run.
class commands {
 public:
  explicit commands(const settings& values = {});

  // Downloads the video whose number was typed.
  void method_av(const std::string& av);

  // Downloads every video of one ranking list, chosen by an index into each
  // of the ranking tables (list kind, zone, submission range, period), and
  // says which positions of the list failed.
  void method_rank(int a, int b, int c, int d);

 private:
  site_settings site_;
  job_settings job_;
  console& out_;
  // Lasts as long as these commands: for the program, its whole run.
  untitled_counter untitled_;
};

// The program's commands, with the shipped settings: one object for the run.
commands& shipped_commands();

// Run the shipped commands (what the window's buttons call).
void method_av(const std::string& av);
void method_rank(int a, int b, int c, int d);

}  // namespace kavrel
