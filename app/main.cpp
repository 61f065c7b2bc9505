#include "app/window.h"

int main(int argc, char** argv) {
  return kavrel::gui(argc, argv);
}
