#pragma once

#include <QWidget>
#include <memory>

#include "app/window_commands.h"

namespace kavrel {

// Builds the window and its controls, ready to show. The buttons run
// `commands`; what a command throws is reported on `commands.errors` after
// what it wrote on `commands.out`. Throws std::invalid_argument when
// `commands.out` is null.
std::unique_ptr<QWidget> build_window(window_commands commands);

// Starts the application, builds the window over the program's commands,
// shows it and runs the event loop until it is closed.
int gui(int argc, char** argv, window_commands commands);

}  // namespace kavrel
