// kavrel.exe is a console program: the console it opens shows each
// download's progress while the window waits for the command to end.

#include "app/commands.h"
#include "app/win32/window.h"
#include "platform/platform.h"

int main() {
  kavrel::platform::prepare_console();
  return kavrel::win32::gui({.single_video = kavrel::method_av, .ranking = kavrel::method_rank});
}
