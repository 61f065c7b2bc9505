// kavrel.exe is a console program: the console it opens shows each
// download's progress while the window waits for the command to end.

#include "app/commands.h"
#include "app/win32/window.h"
#include "platform/platform.h"

int main() {
  kavrel::platform::prepare_console();
  kavrel::commands run;  // one for the whole run: its untitled counter counts through it
  return kavrel::win32::gui(kavrel::window_commands_of(run));
}
