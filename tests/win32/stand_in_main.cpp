// kavrel.exe as the package ships it, but with the site origin taken from
// KAVREL_STAND_IN_ORIGIN: the end-to-end test of the unpacked zip points it
// at a stand-in site on 127.0.0.1. Built for tests only; the shipped program
// has no such variable.

#include <cstdio>
#include <cstdlib>

#include "app/commands.h"
#include "app/settings.h"
#include "app/win32/window.h"
#include "job/console.h"
#include "platform/platform.h"

int main() {
  kavrel::platform::prepare_console();
  const char* origin = std::getenv("KAVREL_STAND_IN_ORIGIN");
  if (!origin || !*origin) {
    std::fputs("KAVREL_STAND_IN_ORIGIN is not set\n", stderr);
    return 2;
  }
  kavrel::settings values;
  values.origin = origin;
  kavrel::console out(stdout, kavrel::mode_for(stdout));
  kavrel::commands run(values, out);
  return kavrel::win32::gui(kavrel::window_commands_of(run));
}
