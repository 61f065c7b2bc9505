#include "app/qt/queued_input.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QObject>

#include "app/error_report.h"

namespace kavrel {

namespace {

bool is_user_input(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::NonClientAreaMouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
      return true;
    default:
      return false;
  }
}

// Swallows every input event the application is given while it exists.
class input_sink : public QObject {
 public:
  input_sink() { QCoreApplication::instance()->installEventFilter(this); }
  ~input_sink() override { QCoreApplication::instance()->removeEventFilter(this); }
  input_sink(const input_sink&) = delete;
  input_sink& operator=(const input_sink&) = delete;

 protected:
  bool eventFilter(QObject*, QEvent* event) override { return is_user_input(event->type()); }
};

}  // namespace

void drop_queued_input() {
  if (!QCoreApplication::instance()) return;
  const input_sink sink;
  // Input waits in three places: Qt's queue of posted events, its queue of
  // window system events, and the window system's connection (for X11, the
  // socket). sync() takes a round trip to the window system, so that all it
  // sent before now has arrived, and delivers every queued event, which the
  // sink swallows if it is input; the last pass delivers what sync() posted.
  QGuiApplication::sync();
  QCoreApplication::processEvents();
}

void run_command(const std::function<void()>& command) {
  run_reporting_errors(command);
  drop_queued_input();
}

}  // namespace kavrel
