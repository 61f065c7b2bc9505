#include <cstdio>
#include <cstdlib>

#include "app/qt/display.h"
#include "app/qt/window.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  kavrel::platform::prepare_console();
  if (!kavrel::display_available(argc, argv, [](const char* name) { return std::getenv(name); })) {
    std::fwrite(kavrel::no_display_notice.data(), 1, kavrel::no_display_notice.size(), stderr);
    return EXIT_FAILURE;
  }
  return kavrel::gui(argc, argv);
}
