#include "app/qt/start.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QWidget>

namespace kavrel {
namespace {

// Started as the program starts: its windows wear the program's own icon,
// drawn from the SVG compiled into it (so also from the build tree).
TEST(Start, WindowsTakeTheProgramsIcon) {
  watch_start("unused\n");
  int argc = 1;
  char name[] = "start_test";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  QWidget window;
  const QIcon icon = window.windowIcon();
  ASSERT_FALSE(icon.isNull());
  const QPixmap drawn = icon.pixmap(64, 64);
  ASSERT_FALSE(drawn.isNull());
  // Drawn, not a blank square: some pixel is not transparent.
  const QImage image = drawn.toImage();
  bool painted = false;
  for (int y = 0; y < image.height() && !painted; ++y)
    for (int x = 0; x < image.width() && !painted; ++x) painted = qAlpha(image.pixel(x, y)) != 0;
  EXPECT_TRUE(painted);
}

}  // namespace
}  // namespace kavrel
