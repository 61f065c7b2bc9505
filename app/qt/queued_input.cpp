#include "app/qt/queued_input.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <cstdio>

#include "app/error_report.h"
#include "app/qt/x11_input_drop.h"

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

command_runner::command_runner(QWidget& window, console& out, std::FILE* errors)
    : QObject(&window), out_(out), errors_(errors), x11_(x11_input_drop::for_window(window)) {}

command_runner::~command_runner() = default;

void command_runner::run(const std::function<void()>& command) {
  run_reporting_errors(command, out_, errors_);
  drop_queued_input();
}

void command_runner::drop_queued_input() {
  // On X11 the input made during the command is still with the X server or
  // in the connection: it is dropped as it arrives, up to the mark sent now,
  // before Qt makes events of it (dropping Qt's events instead would leave
  // a press without its release, and Qt believing a button held).
  if (x11_) {
    x11_->drop_until_now();
    return;
  }
  // Elsewhere the window system's round trip, where Qt can make one, brings
  // in what was sent before now, and every input event Qt holds is
  // delivered to a sink that swallows it.
  const input_sink sink;
  QGuiApplication::sync();
  QCoreApplication::processEvents();
}

}  // namespace kavrel
