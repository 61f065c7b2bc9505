// The Linux window on a real X server: clicks that reach the program through
// the X connection while a command runs are dropped when it returns. Run by
// on_x11.sh, which starts the server.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/qt/window.h"
#include "job/console.h"

namespace kavrel {
namespace {

// A second client of the X server, as another program (or the server's own
// input devices) would be: what it sends reaches the window through the
// server and the window's connection, not through Qt's queues.
class x_client {
 public:
  x_client() : connection_(xcb_connect(nullptr, nullptr)) {}
  ~x_client() { xcb_disconnect(connection_); }
  x_client(const x_client&) = delete;
  x_client& operator=(const x_client&) = delete;

  bool connected() const { return xcb_connection_has_error(connection_) == 0; }

  // A press and a release of the left button over the middle of `button`,
  // sent to the client that made the window.
  void click(const QWidget& button) {
    const QWidget& window = *button.window();
    const QPoint local = button.mapTo(&window, button.rect().center());
    const QPoint global = button.mapToGlobal(button.rect().center());
    for (const bool press : {true, false}) {
      xcb_button_press_event_t event{};
      event.response_type = press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE;
      event.detail = 1;
      event.time = ++time_;
      event.root = root();
      event.event = static_cast<xcb_window_t>(window.winId());
      event.root_x = static_cast<int16_t>(global.x());
      event.root_y = static_cast<int16_t>(global.y());
      event.event_x = static_cast<int16_t>(local.x());
      event.event_y = static_cast<int16_t>(local.y());
      event.state = press ? 0 : XCB_BUTTON_MASK_1;
      event.same_screen = 1;
      xcb_send_event(connection_, 0, event.event, XCB_EVENT_MASK_NO_EVENT,
                     reinterpret_cast<const char*>(&event));
    }
  }

  // Returns once the server has handled all this client sent.
  void round_trip() {
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

 private:
  xcb_window_t root() const { return xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root; }

  xcb_connection_t* connection_;
  xcb_timestamp_t time_ = 1000;
};

// Runs the event loop until `done` holds. The limit is far beyond what a
// round trip to a local X server takes; only a fault reaches it.
template <typename Condition>
bool wait_for(Condition done) {
  return QTest::qWaitFor(done, 30'000);
}

TEST(X11Input, ClicksMadeWhileACommandRunsAreDroppedWhenItReturns) {
  x_client other;
  ASSERT_TRUE(other.connected());
  std::vector<std::string> typed;
  int rankings = 0;
  // The console the window reports after; the commands write nothing.
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> screen(std::tmpfile(), std::fclose);
  ASSERT_NE(screen, nullptr);
  console out(screen.get(), mode_for(screen.get()));
  std::unique_ptr<QWidget> window;
  const auto button = [&](const char* name) {
    return window->findChild<QPushButton*>(name, Qt::FindDirectChildrenOnly);
  };
  window = build_window({
      .single_video =
          [&](const std::string& av) {
            typed.push_back(av);
            if (typed.size() > 1) return;
            // An impatient user clicks both buttons, twice, while the first
            // download runs; the server has them before the command ends.
            for (int i = 0; i < 2; ++i) {
              other.click(*button("av_button"));
              other.click(*button("rank_button"));
            }
            other.round_trip();
          },
      .ranking = [&](int, int, int, int) { ++rankings; },
      .out = &out,
  });
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  ASSERT_NE(button("av_button"), nullptr);
  ASSERT_NE(button("rank_button"), nullptr);
  QTest::mouseClick(button("av_button"), Qt::LeftButton);

  // The same clicks made once the command has returned are taken. The server
  // passes events on in the order they were made, so when the first of these
  // has run, the clicks made during the command have had their turn.
  other.click(*button("rank_button"));
  other.round_trip();
  ASSERT_TRUE(wait_for([&] { return rankings > 0; }));
  EXPECT_EQ(rankings, 1);
  EXPECT_EQ(typed, std::vector<std::string>{""});

  other.click(*button("av_button"));
  other.round_trip();
  ASSERT_TRUE(wait_for([&] { return typed.size() > 1; }));
  EXPECT_EQ(typed, (std::vector<std::string>{"", ""}));
  EXPECT_EQ(rankings, 1);
}

}  // namespace
}  // namespace kavrel

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
