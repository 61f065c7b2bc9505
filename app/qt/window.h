#pragma once

#include <QWidget>
#include <memory>

#include "app/window_commands.h"

namespace kavrel {

window_commands real_commands();

// Builds the window and its controls, ready to show.
std::unique_ptr<QWidget> build_window(window_commands commands);

// Builds the window, shows it and runs the event loop until it is closed.
int gui(int argc, char** argv);

}  // namespace kavrel
