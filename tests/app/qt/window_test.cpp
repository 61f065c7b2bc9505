#include "app/qt/window.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QFontMetrics>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace kavrel {
namespace {

// One application for the whole program, gone before the program's own
// statics are torn down.
class application_environment : public ::testing::Environment {
 public:
  void SetUp() override { application_ = std::make_unique<QApplication>(argc_, argv_); }
  void TearDown() override { application_.reset(); }

 private:
  int argc_ = 1;
  char name_[12] = "window_test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> application_;
};

[[maybe_unused]] ::testing::Environment* const application_setup =
    ::testing::AddGlobalTestEnvironment(new application_environment);

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    commands.single_video = [this](const std::string& av) { typed.push_back(av); };
    commands.ranking = [this](int a, int b, int c, int d) { chosen.emplace_back(a, b, c, d); };
  }

  // Builds the window with the commands as set up, shown offscreen.
  QWidget& open() {
    window = build_window(commands);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    return *window;
  }

  template <typename Control = QWidget>
  Control* find(const char* name) {
    auto* control = window->findChild<Control*>(name, Qt::FindDirectChildrenOnly);
    EXPECT_NE(control, nullptr) << name;
    return control;
  }

  void click(const char* name) {
    if (auto* control = find<QAbstractButton>(name)) QTest::mouseClick(control, Qt::LeftButton);
  }

  window_commands commands;
  std::unique_ptr<QWidget> window;
  std::vector<std::string> typed;
  std::vector<std::tuple<int, int, int, int>> chosen;
};

struct control_case {
  const char* name;
  const char* text;  // nullptr: a control without text
  int x, y;
};

const std::vector<control_case> controls = {
    {"rank_label", "下载排行榜所有视频", 5, 10},
    {"area_0", "全站榜", 8, 55},
    {"area_1", "原创榜", 8, 90},
    {"time_0", "全部投稿", 153, 55},
    {"time_1", "近期投稿", 153, 90},
    {"duration_0", "日排行", 323, 55},
    {"duration_1", "三日排行", 323, 90},
    {"duration_2", "周排行", 460, 55},
    {"duration_3", "月排行", 460, 90},
    {"zone_0", "全站", 8, 145},
    {"zone_1", "动画", 100, 145},
    {"zone_2", "国创相关", 192, 145},
    {"zone_3", "音乐", 320, 145},
    {"zone_4", "舞蹈", 412, 145},
    {"zone_5", "游戏", 504, 145},
    {"zone_6", "科技", 8, 180},
    {"zone_7", "数码", 100, 180},
    {"zone_8", "生活", 192, 180},
    {"zone_9", "鬼畜", 320, 180},
    {"zone_10", "时尚", 412, 180},
    {"zone_11", "娱乐", 504, 180},
    {"zone_12", "影视", 596, 180},
    {"rank_button", "下载！", 625, 65},
    {"av_label", "下载指定av号视频(输入数字即可)", 5, 230},
    {"av_entry", nullptr, 5, 279},
    {"av_button", "下载！", 172, 270},
    {"notice", "下载过程中，此页面会未响应，下载完就好啦！", 300, 275},
};

QString text_of(QWidget* control) {
  if (auto* label = qobject_cast<QLabel*>(control)) return label->text();
  if (auto* button = qobject_cast<QAbstractButton*>(control)) return button->text();
  return {};
}

TEST_F(WindowTest, EveryControlStandsAtItsPlaceWithItsTextAndFont) {
  open();
  for (const auto& c : controls) {
    QWidget* control = find(c.name);
    if (!control) continue;
    EXPECT_EQ(control->pos(), QPoint(c.x, c.y)) << c.name;
    if (c.text) {
      EXPECT_EQ(text_of(control).toStdString(), c.text) << c.name;
    }
    EXPECT_EQ(control->font().families(), QStringList({"微软雅黑", "Microsoft YaHei",
                                                       "WenQuanYi Micro Hei", "Noto Sans CJK SC"}))
        << c.name;
    EXPECT_EQ(control->font().pointSize(), 15) << c.name;
    EXPECT_TRUE(control->isVisible()) << c.name;
  }
}

TEST_F(WindowTest, FramesAreGroovedBoxesBeneathTheirButtons) {
  struct frame_case {
    const char* name;
    QRect geometry;
    const char* buttons;  // object name prefix of the radio buttons inside
  };
  const std::vector<frame_case> frames = {
      {"frame_1", {5, 50, 100, 80}, "area_"},
      {"frame_2", {150, 50, 120, 80}, "time_"},
      {"frame_3", {320, 50, 260, 80}, "duration_"},
      {"frame_4", {5, 140, 670, 80}, "zone_"},
  };
  open();
  const QObjectList children = window->children();
  for (const auto& f : frames) {
    auto* frame = find<QFrame>(f.name);
    if (!frame) continue;
    EXPECT_EQ(frame->geometry(), f.geometry) << f.name;
    EXPECT_EQ(frame->frameShape(), QFrame::Box) << f.name;
    EXPECT_EQ(frame->frameShadow(), QFrame::Sunken) << f.name;
    EXPECT_EQ(frame->lineWidth(), 1) << f.name;
    int inside = 0;
    for (auto* radio : window->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly)) {
      if (!radio->objectName().startsWith(f.buttons)) continue;
      ++inside;
      // Drawn over the frame, and whole inside it.
      EXPECT_LT(children.indexOf(frame), children.indexOf(radio))
          << radio->objectName().toStdString();
      EXPECT_TRUE(f.geometry.contains(radio->geometry())) << radio->objectName().toStdString();
    }
    EXPECT_GT(inside, 0) << f.name;
  }
}

TEST_F(WindowTest, NoticeIsRedAndEntryHoldsTwelveDigits) {
  open();
  auto* notice = find<QLabel>("notice");
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->palette().color(QPalette::WindowText), QColor(Qt::red));

  auto* entry = find<QLineEdit>("av_entry");
  ASSERT_NE(entry, nullptr);
  const int digits = QFontMetrics(entry->font()).horizontalAdvance(QString(12, QLatin1Char('0')));
  EXPECT_GE(entry->width(), digits);
  EXPECT_LE(entry->width(), digits + QFontMetrics(entry->font()).horizontalAdvance("00"));
}

TEST_F(WindowTest, FirstChoiceOfEachGroupIsTakenAtStart) {
  open();
  for (const char* name : {"area_0", "time_0", "duration_0", "zone_0"})
    EXPECT_TRUE(find<QRadioButton>(name)->isChecked()) << name;
  int checked = 0;
  for (auto* radio : window->findChildren<QRadioButton*>()) checked += radio->isChecked();
  EXPECT_EQ(checked, 4);

  click("rank_button");
  EXPECT_EQ(chosen, (std::vector<std::tuple<int, int, int, int>>{{0, 0, 0, 0}}));
}

TEST_F(WindowTest, ChosenButtonsReachTheRankingCommandAsIndices) {
  struct choice_case {
    std::vector<const char*> clicks;
    std::tuple<int, int, int, int> expected;
  };
  const std::vector<choice_case> cases = {
      {{"area_1", "zone_12", "time_1", "duration_3"}, {1, 12, 1, 3}},
      {{"zone_2", "duration_2"}, {1, 2, 1, 2}},  // the choices above stay where not changed
      {{"area_0", "zone_6", "time_0", "duration_1"}, {0, 6, 0, 1}},
      {{"zone_9", "zone_11", "duration_0"}, {0, 11, 0, 0}},  // the last click in a group counts
      {{"zone_7"}, {0, 7, 0, 0}},
  };
  open();
  for (const auto& c : cases) {
    for (const char* name : c.clicks) click(name);
    chosen.clear();
    click("rank_button");
    EXPECT_EQ(chosen, (std::vector<std::tuple<int, int, int, int>>{c.expected}))
        << c.clicks.front();
  }
  EXPECT_TRUE(typed.empty());
}

TEST_F(WindowTest, SingleVideoButtonPassesTheEntryAsTyped) {
  open();
  auto* entry = find<QLineEdit>("av_entry");
  ASSERT_NE(entry, nullptr);
  QTest::keyClicks(entry, " 170001 x ");
  click("av_button");
  entry->setText("  中文 12\t");
  click("av_button");
  EXPECT_EQ(typed, (std::vector<std::string>{" 170001 x ", "  中文 12\t"}));
  EXPECT_TRUE(chosen.empty());
}

TEST_F(WindowTest, AButtonStillWorksAfterItsCommandThrew) {
  int single_runs = 0, ranking_runs = 0;
  commands.single_video = [&](const std::string&) {
    if (++single_runs == 1) throw std::runtime_error("page unreadable");
  };
  commands.ranking = [&](int, int, int, int) {
    if (++ranking_runs == 1) throw 42;
  };
  open();
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 2; ++i) {
    click("av_button");
    click("rank_button");
  }
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(single_runs, 2);
  EXPECT_EQ(ranking_runs, 2);
  EXPECT_NE(errors.find("page unreadable"), std::string::npos) << errors;
  EXPECT_NE(errors.find("unknown error"), std::string::npos) << errors;
}

// What the window system does with input made while the window is busy:
// queued, to be delivered once the program looks at its queue again.
void post_click(QWidget* control) {
  const QPointF inside(control->width() / 2.0, control->height() / 2.0);
  const QPointF global = control->mapToGlobal(inside);
  QCoreApplication::postEvent(control, new QMouseEvent(QEvent::MouseButtonPress, inside, global,
                                                       Qt::LeftButton, Qt::LeftButton,
                                                       Qt::NoModifier));
  QCoreApplication::postEvent(control, new QMouseEvent(QEvent::MouseButtonRelease, inside, global,
                                                       Qt::LeftButton, Qt::NoButton,
                                                       Qt::NoModifier));
}

void post_key(QWidget* control, Qt::Key key, const QString& text) {
  QCoreApplication::postEvent(control, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text));
  QCoreApplication::postEvent(control,
                              new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, text));
}

TEST_F(WindowTest, InputMadeWhileACommandRunsIsDroppedWhenItReturns) {
  commands.single_video = [this](const std::string& av) {
    typed.push_back(av);
    if (typed.size() > 1) return;
    // An impatient user clicks both buttons, twice, and types while the
    // first download runs.
    for (int i = 0; i < 2; ++i) {
      post_click(find("av_button"));
      post_click(find("rank_button"));
    }
    post_key(find("av_entry"), Qt::Key_7, "7");
  };
  open();
  auto* entry = find<QLineEdit>("av_entry");
  ASSERT_NE(entry, nullptr);
  click("av_button");
  QCoreApplication::processEvents();
  EXPECT_EQ(typed, std::vector<std::string>{""});
  EXPECT_TRUE(chosen.empty());
  EXPECT_EQ(entry->text(), "");

  // The same input made once the command has returned is the user's next
  // wish: the window takes it as before.
  post_key(entry, Qt::Key_7, "7");
  post_click(find("av_button"));
  QCoreApplication::processEvents();
  EXPECT_EQ(entry->text(), "7");
  EXPECT_EQ(typed, (std::vector<std::string>{"", "7"}));
  post_click(find("rank_button"));
  QCoreApplication::processEvents();
  EXPECT_EQ(chosen, (std::vector<std::tuple<int, int, int, int>>{{0, 0, 0, 0}}));
}

TEST_F(WindowTest, RealCommandsFillEveryButton) {
  const window_commands real = real_commands();
  EXPECT_TRUE(real.single_video);
  EXPECT_TRUE(real.ranking);
}

// Leaves a picture of the window in the docs for anyone to look at.
TEST_F(WindowTest, WritesAPictureOfTheWindow) {
  open();
  const std::filesystem::path picture =
      std::filesystem::path(KAVREL_SOURCE_DIR) / "docs/window.png";
  std::filesystem::create_directories(picture.parent_path());
  ASSERT_TRUE(window->grab().save(QString::fromStdString(picture.string()), "PNG")) << picture;
  EXPECT_GT(std::filesystem::file_size(picture), 0u);
}

}  // namespace
}  // namespace kavrel
