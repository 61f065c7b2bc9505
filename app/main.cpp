/*
 * Prepares the console, then returns the window's result as exit status.
 */
#include "app/window.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  kavrel::platform::prepare_console();
  return kavrel::gui(argc, argv);
}
