#pragma once

#include <QFont>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

namespace kavrel {

// What the window's buttons run. The program uses the real commands; tests
// may put others in their place.
struct window_commands {
  std::function<void(const std::string& av)> single_video;
  // Indices into the ranking tables: list kind, zone, submission range, period.
  std::function<void(int list_kind, int zone, int range, int period)> ranking;
};

window_commands real_commands();

// The font of every control with text.
QFont control_font();

// Builds the window and its controls, ready to show.
std::unique_ptr<QWidget> build_window(window_commands commands);

// Builds the window, shows it and runs the event loop until it is closed.
int gui(int argc, char** argv);

}  // namespace kavrel
