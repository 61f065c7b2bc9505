#pragma once

#include <functional>

namespace kavrel {

// Runs a button's command, reporting what it throws, then drops the mouse and
// keyboard input that arrived while it ran. The window answers nothing while
// a command runs (its red notice says so); the clicks and keys an impatient
// user makes meanwhile are old by the time it answers again, and would
// otherwise start the same download once more for each click.
void run_command(const std::function<void()>& command);

// Drops the mouse and keyboard input that has reached the program but not
// yet the window, including what the window system still holds for it.
void drop_queued_input();

}  // namespace kavrel
