#include "app/qt/start.h"

#include <QApplication>
#include <QIcon>
#include <QtGlobal>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace kavrel {

namespace {

std::string failure_notice;
std::atomic<bool> starting = false;
QtMessageHandler qt_handler = nullptr;

void while_starting(QtMsgType type, const QMessageLogContext&, const QString&) {
  if (type != QtFatalMsg) return;
  std::fwrite(failure_notice.data(), 1, failure_notice.size(), stderr);
  std::fflush(stderr);
  // Nothing has been done yet that would need undoing.
  std::_Exit(EXIT_FAILURE);
}

// Qt runs this once QApplication has its platform, before the window is built.
void started() {
  if (starting.exchange(false)) qInstallMessageHandler(qt_handler);
  // From the resources compiled into the program, so that it shows from the
  // build tree as well as when installed.
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/kavrel/kavrel.svg")));
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(started)

void watch_start(std::string notice) {
  failure_notice = std::move(notice);
  starting = true;
  qt_handler = qInstallMessageHandler(while_starting);
}

}  // namespace kavrel
