#pragma once

// What a window's buttons run, whichever toolkit draws the window.

#include <cstdio>
#include <functional>
#include <string>

namespace kavrel {

class console;

// The program puts the real commands here; tests may put others in their place.
struct window_commands {
  std::function<void(const std::string& av)> single_video;
  // Indices into the ranking tables: list kind, zone, submission range, period.
  std::function<void(int list_kind, int zone, int range, int period)> ranking;
  // The console the commands write to, never null: what escapes a command is
  // reported on `errors` after what the command wrote there.
  console* out = nullptr;
  std::FILE* errors = stderr;
};

}  // namespace kavrel
