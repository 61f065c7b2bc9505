#pragma once

#include <QWidget>
#include <memory>

#include "app/window_commands.h"

namespace kavrel {

// Builds the window and its controls, ready to show.
std::unique_ptr<QWidget> build_window(window_commands commands);

// Builds the window over the program's commands, with the shipped settings,
// shows it and runs the event loop until it is closed.
int gui(int argc, char** argv);

}  // namespace kavrel
