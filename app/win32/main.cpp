// kavrel.exe is a console program: the console it opens shows each
// download's progress while the window waits for the command to end.

#include <cstdio>

#include "app/commands.h"
#include "app/settings.h"
#include "app/win32/window.h"
#include "job/console.h"
#include "platform/platform.h"

int main() {
  kavrel::platform::prepare_console();
  // One console over standard output and one commands value for the whole
  // run: the untitled counter counts through it.
  kavrel::console out(stdout, kavrel::mode_for(stdout));
  kavrel::commands run(kavrel::settings{}, out);
  return kavrel::win32::gui(kavrel::window_commands_of(run));
}
