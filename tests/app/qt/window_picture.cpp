// Writes a picture of the Linux window, as Qt draws it without a display, to
// the PNG file named on the command line. The buttons run nothing.
//
//   QT_QPA_PLATFORM=offscreen window_picture OUT.png

#include <QApplication>
#include <QString>
#include <cstdio>
#include <string>

#include "app/qt/window.h"
#include "job/console.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.png\n", argv[0]);
    return 2;
  }
  const QString picture = QString::fromLocal8Bit(argv[1]);
  QApplication application(argc, argv);
  kavrel::console out(stdout, kavrel::mode_for(stdout));
  const auto window = kavrel::build_window({
      .single_video = [](const std::string&) {},
      .ranking = [](int, int, int, int) {},
      .out = &out,
  });
  window->show();
  QApplication::processEvents();
  if (!window->grab().save(picture, "PNG")) {
    std::fprintf(stderr, "%s: could not write %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
