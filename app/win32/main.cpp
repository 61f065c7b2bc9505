// kavrel.exe is a console program: the console it opens shows each
// download's progress while the window waits for the command to end.

#include "app/commands.h"
#include "app/error_report.h"
#include "app/win32/window.h"
#include "platform/platform.h"

int main() {
  kavrel::platform::prepare_console();
  // Errors are worded for the user by the report both windows share; the
  // window's own catch stays as the last guard of its message loop.
  return kavrel::win32::gui({
      .single_video =
          [](const std::string& av) {
            kavrel::run_reporting_errors([&] { kavrel::method_av(av); });
          },
      .ranking =
          [](int a, int b, int c, int d) {
            kavrel::run_reporting_errors([&] { kavrel::method_rank(a, b, c, d); });
          },
  });
}
