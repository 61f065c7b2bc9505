#include <cstdio>
#include <cstdlib>

#include "app/commands.h"
#include "app/qt/display.h"
#include "app/qt/start.h"
#include "app/qt/window.h"
#include "app/settings.h"
#include "job/console.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  kavrel::platform::prepare_console();
  const auto read_variable = [](const char* name) { return std::getenv(name); };
  if (!kavrel::display_available(argc, argv, read_variable)) {
    std::fwrite(kavrel::no_display_notice.data(), 1, kavrel::no_display_notice.size(), stderr);
    return EXIT_FAILURE;
  }
  kavrel::watch_start(kavrel::unreachable_display_notice(argc, argv, read_variable));
  // One console over standard output and one commands value for the whole
  // run: the untitled counter counts through it.
  kavrel::console out(stdout, kavrel::mode_for(stdout));
  kavrel::commands run(kavrel::settings{}, out);
  return kavrel::gui(argc, argv, kavrel::window_commands_of(run));
}
