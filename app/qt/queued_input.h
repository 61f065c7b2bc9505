#pragma once

#include <QObject>
#include <QWidget>
#include <cstdio>
#include <functional>
#include <memory>

namespace kavrel {

class console;
class x11_input_drop;

// Runs the window's commands. The window answers nothing while a command
// runs (its red notice says so); the clicks and keys an impatient user makes
// meanwhile are old by the time it answers again and would start the same
// download once more for each click, so they are dropped when the command
// returns. Lives as a child of the window. What a command throws is reported
// on `errors` after what it wrote on `out`, its console.
class command_runner : public QObject {
 public:
  command_runner(QWidget& window, console& out, std::FILE* errors);
  ~command_runner() override;

  // Runs a command, reports what it throws, then drops the mouse and
  // keyboard input that arrived while it ran.
  void run(const std::function<void()>& command);

 private:
  void drop_queued_input();

  console& out_;
  std::FILE* errors_;
  std::unique_ptr<x11_input_drop> x11_;  // nothing when not on X11
};

}  // namespace kavrel
