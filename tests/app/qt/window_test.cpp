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
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/error_text.h"
#include "app/layout.h"
#include "job/console.h"
#include "site/ranking.h"
#include "support/job_fixture.h"
#include "support/window_cases.h"
#include "support/written_file.h"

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

namespace cases = testing::window_cases;

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    commands.single_video = [this](const std::string& av) {
      runs.push_back(cases::single_video(av));
    };
    commands.ranking = [this](int a, int b, int c, int d) {
      runs.push_back(cases::ranking(a, b, c, d));
    };
    commands.out = &out;
    commands.errors = errors.get();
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

  // Does what a user does in one step of a behaviour case.
  void perform(const cases::step& step) {
    const std::string text(step.text);
    if (step.what == cases::step::kind::click) return click(text.c_str());
    auto* entry = find<QLineEdit>("av_entry");
    if (!entry) return;
    if (step.what == cases::step::kind::replace) {
      entry->setText(QString::fromStdString(text));
      return;
    }
    // A key press for each character, as a keyboard or an input method
    // delivers them: a character beyond the first 65536 is one press.
    for (const char32_t character : QString::fromStdString(text).toUcs4())
      QTest::sendKeyEvent(QTest::Click, entry, Qt::Key_unknown,
                          QString::fromUcs4(&character, 1), Qt::NoModifier);
  }

  int taken() const {
    int checked = 0;
    for (auto* radio : window->findChildren<QRadioButton*>()) checked += radio->isChecked();
    return checked;
  }

  // The console and the error stream the window reports on, the test's own.
  testing::written_file screen, errors;
  console out{screen.get(), mode_for(screen.get())};
  window_commands commands;
  std::unique_ptr<QWidget> window;
  std::vector<cases::command_call> runs;
};

QString text_of(QWidget* control) {
  if (auto* label = qobject_cast<QLabel*>(control)) return label->text();
  if (auto* button = qobject_cast<QAbstractButton*>(control)) return button->text();
  return {};
}

// Whether a control is of the kind its row says.
bool is_of_kind(QWidget* control, layout::control_kind kind) {
  using enum layout::control_kind;
  switch (kind) {
    case label:
      return qobject_cast<QLabel*>(control) != nullptr;
    case frame:
      return qobject_cast<QFrame*>(control) && !qobject_cast<QLabel*>(control);
    case radio_button:
      return qobject_cast<QRadioButton*>(control) != nullptr;
    case entry:
      return qobject_cast<QLineEdit*>(control) != nullptr;
    case button:
      return qobject_cast<QPushButton*>(control) != nullptr;
  }
  return false;
}

TEST_F(WindowTest, IsTheTableOfControls) {
  open();
  EXPECT_EQ(window->windowTitle().toStdString(), layout::title);
  EXPECT_EQ(window->size(), QSize(layout::client_width, layout::client_height));

  // The window's own children are the table's controls, made in its order
  // (so that later ones lie over earlier ones), and nothing else is shown.
  std::vector<std::string> made;
  for (auto* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    made.push_back(child->objectName().toStdString());
  std::vector<std::string> table;
  for (const auto& row : layout::controls) table.emplace_back(row.name);
  EXPECT_EQ(made, table);

  for (const auto& row : layout::controls) {
    const std::string name(row.name);
    QWidget* control = find(name.c_str());
    if (!control) continue;
    EXPECT_TRUE(is_of_kind(control, row.kind)) << name;
    EXPECT_TRUE(control->isVisible()) << name;
    EXPECT_EQ(control->pos(), QPoint(row.x, row.y)) << name;
    EXPECT_EQ(text_of(control).toStdString(), row.text) << name;
    if (row.kind == layout::control_kind::frame) {
      EXPECT_EQ(control->size(), QSize(row.width, row.height)) << name;
      continue;
    }
    QStringList faces;
    for (const std::string_view face : layout::font_faces)
      faces.append(QString::fromUtf8(face.data(), static_cast<qsizetype>(face.size())));
    EXPECT_EQ(control->font().families(), faces) << name;
    EXPECT_EQ(control->font().pointSize(), layout::font_points) << name;
  }
}

TEST_F(WindowTest, FramesAreGroovedBoxesAroundTheButtonsAfterThem) {
  open();
  int frames = 0;
  for (std::size_t i = 0; i < layout::controls.size(); ++i) {
    if (layout::controls[i].kind != layout::control_kind::frame) continue;
    ++frames;
    const std::string frame_name(layout::controls[i].name);
    auto* frame = find<QFrame>(frame_name.c_str());
    if (!frame) continue;
    EXPECT_EQ(frame->frameShape(), QFrame::Box) << frame_name;
    EXPECT_EQ(frame->frameShadow(), QFrame::Sunken) << frame_name;
    EXPECT_EQ(frame->lineWidth(), 1) << frame_name;
    // The radio buttons that follow a frame in the table lie whole inside it.
    const std::vector<std::size_t> inside = cases::buttons_in_frame(i);
    for (const std::size_t j : inside) {
      const std::string radio_name(layout::controls[j].name);
      auto* radio = find<QRadioButton>(radio_name.c_str());
      if (radio) {
        EXPECT_TRUE(frame->geometry().contains(radio->geometry())) << radio_name;
      }
    }
    EXPECT_FALSE(inside.empty()) << frame_name;
  }
  EXPECT_EQ(frames, static_cast<int>(layout::choice_count));
}

TEST_F(WindowTest, LabelsShowTheirColoursAndEntryHoldsTwelveDigits) {
  open();
  // A label the table colours shows that colour; the others keep the style's.
  int coloured = 0;
  for (const auto& row : layout::controls) {
    if (row.kind != layout::control_kind::label) continue;
    const std::string name(row.name);
    auto* label = find<QLabel>(name.c_str());
    if (!label) continue;
    coloured += row.colour.has_value();
    EXPECT_EQ(label->palette().color(QPalette::WindowText),
              row.colour ? QColor::fromRgb(static_cast<QRgb>(*row.colour))
                         : QApplication::palette().color(QPalette::WindowText))
        << name;
  }
  EXPECT_GT(coloured, 0);

  auto* entry = find<QLineEdit>("av_entry");
  ASSERT_NE(entry, nullptr);
  const QFontMetrics metrics(entry->font());
  const int digits =
      metrics.horizontalAdvance(QString(layout::entry_characters, QLatin1Char('0')));
  EXPECT_GE(entry->width(), digits);
  EXPECT_LE(entry->width(), digits + metrics.horizontalAdvance("00"));
}

TEST_F(WindowTest, FirstChoiceOfEachGroupIsTakenAtStart) {
  open();
  for (const auto& row : layout::controls) {
    if (row.kind != layout::control_kind::radio_button) continue;
    const std::string name(row.name);
    if (auto* radio = find<QRadioButton>(name.c_str())) {
      EXPECT_EQ(radio->isChecked(), cases::taken_at_start(row)) << name;
    }
  }
}

TEST_F(WindowTest, RunsTheCommandOfEachCaseWithWhatWasChosenAndTyped) {
  open();
  for (const cases::behaviour_case& c : cases::cases) {
    runs.clear();
    for (const cases::step& step : c.steps) perform(step);
    EXPECT_EQ(runs, c.runs) << c.what;
    EXPECT_EQ(taken(), static_cast<int>(layout::choice_count)) << c.what;
  }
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
  for (int i = 0; i < 2; ++i) {
    click("av_button");
    click("rank_button");
  }
  EXPECT_EQ(single_runs, 2);
  EXPECT_EQ(ranking_runs, 2);
  // The one report both windows give, each on lines of its own.
  EXPECT_EQ(errors.take(),
            error_report(std::runtime_error("page unreadable")) + std::string(unknown_error_report));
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
    runs.push_back(cases::single_video(av));
    if (runs.size() > 1) return;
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
  EXPECT_EQ(runs, std::vector{cases::single_video("")});
  EXPECT_EQ(entry->text(), "");

  // The same input made once the command has returned is the user's next
  // wish: the window takes it as before.
  post_key(entry, Qt::Key_7, "7");
  post_click(find("av_button"));
  QCoreApplication::processEvents();
  EXPECT_EQ(entry->text(), "7");
  post_click(find("rank_button"));
  QCoreApplication::processEvents();
  EXPECT_EQ(runs, (std::vector{cases::single_video(""), cases::single_video("7"),
                               cases::ranking(0, 0, 0, 0)}));
}

// The window as the program builds it: over real commands, pointed at a
// stand-in site. Each button's press reaches the site through its command.
class WindowOverTheCommands : public testing::job_fixture {};

TEST_F(WindowOverTheCommands, EachButtonRunsItsCommandAgainstTheSite) {
  const std::string list = list_address(site.origin(), 1, 3, 1, 2).substr(site.origin().size());
  add_video_page("170001", "<span class=\"tit\">No streams</span>", "", "");
  site.add({.path = list, .body = "<html><body>no videos today</body></html>"});
  commands run(settings{site.origin(), limits, folders}, out());
  const auto window = build_window(window_commands_of(run));
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  const auto control = [&](const char* name) {
    auto* found = window->findChild<QWidget*>(name, Qt::FindDirectChildrenOnly);
    EXPECT_NE(found, nullptr) << name;
    return found;
  };

  const std::string output = console_text([&] {
    QTest::keyClicks(control("av_entry"), "170001");
    QTest::mouseClick(control("av_button"), Qt::LeftButton);
    for (const char* choice : {"area_1", "zone_3", "time_1", "duration_2", "rank_button"})
      QTest::mouseClick(control(choice), Qt::LeftButton);
  });
  EXPECT_EQ(site.hits("/video/av170001"), 1u);
  EXPECT_EQ(site.hits(list), 1u);
  EXPECT_EQ(output, "此视频可能无法下载，抱歉。\n全部下载完成！\n");
}

}  // namespace
}  // namespace kavrel
