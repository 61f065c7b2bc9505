/*
 * Builds the Qt window from the rows of layout::controls and ties its push buttons to the
 * program's commands. build_window makes the widgets in one pass, collecting the radio groups, the
 * entry and the buttons; a second pass connects the buttons, once all they read from exists. A
 * click gathers its arguments from the widgets and hands the call to the command_runner that the
 * buttons share. gui wraps this in a QApplication and its event loop.
 */
#include "app/qt/window.h"

#include <QApplication>
#include <QButtonGroup>
#include <QColor>
#include <QPalette>
#include <array>
#include <cstddef>
#include <stdexcept>
#include <utility>
#include <vector>

#include "app/layout.h"
#include "app/qt/controls.h"
#include "app/qt/queued_input.h"

namespace kavrel {

namespace {

// fromRgb ignores the alpha bits and gives an opaque colour, so 0xFF0000 is plain red. The palette
// is a copy, which changes the control only once it is set back.
void colour_text(QWidget& control, unsigned rgb) {
  QPalette palette = control.palette();
  palette.setColor(QPalette::WindowText, QColor::fromRgb(static_cast<QRgb>(rgb)));
  control.setPalette(palette);
}

// Each choice's radio buttons as a group whose ids are the indices they
// stand for.
using choice_groups = std::array<QButtonGroup*, layout::choice_count>;

}  // namespace

std::unique_ptr<QWidget> build_window(window_commands commands) {
  if (!commands.out) throw std::invalid_argument("the window's commands name no console");
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle(from_utf8(layout::title));
  window->resize(layout::client_width, layout::client_height);

  // The controls in the table's order, which is also the order in which
  // later ones are drawn over earlier ones: each frame lies beneath its
  // buttons.
  choice_groups groups{};
  QLineEdit* entry = nullptr;
  std::vector<std::pair<QPushButton*, layout::command>> buttons;
  for (const layout::control& row : layout::controls) {
    switch (row.kind) {
      case layout::control_kind::label: {
        QLabel* label = add_label(*window, row);
        if (row.colour) colour_text(*label, *row.colour);
        break;
      }
      case layout::control_kind::frame:
        add_frame(*window, row);
        break;
      case layout::control_kind::radio_button: {
        // A reference, so that the group made below is stored in the array for the choice's later
        // buttons to join.
        QButtonGroup*& group = groups[static_cast<std::size_t>(row.sets)];
        QRadioButton* radio = add_radio_button(*window, row);
        // The first button of each choice is taken at the start.
        if (!group) {
          group = new QButtonGroup(window.get());
          radio->setChecked(true);
        }
        // The table's value becomes the button's id: when the button with value 2 is checked,
        // checkedId() returns 2. Without an explicit id Qt would assign negative ones.
        group->addButton(radio, row.value);
        break;
      }
      case layout::control_kind::entry:
        entry = add_entry(*window, row);
        break;
      case layout::control_kind::button:
        buttons.emplace_back(add_button(*window, row), row.runs);
        break;
    }
  }

  auto* runner = new command_runner(*window, *commands.out, commands.errors);
  for (const auto& [button, runs] : buttons) {
    switch (runs) {
      case layout::command::single_video:
        QObject::connect(button, &QPushButton::clicked,
                         [runner, entry, single_video = commands.single_video] {
                           // The entry text goes on exactly as typed.
                           const std::string av = entry->text().toStdString();
                           runner->run([&] { single_video(av); });
                         });
        break;
      case layout::command::ranking:
        // The lambda outlives this call, so it keeps copies of the command and of the group
        // pointers; the window owns the groups themselves.
        QObject::connect(button, &QPushButton::clicked,
                         [runner, groups, ranking = commands.ranking] {
                           const auto chosen = [&](layout::choice choice) {
                             // Needs at least one radio button in the table for each choice asked
                             // for, otherwise the group pointer is null.
                             return groups[static_cast<std::size_t>(choice)]->checkedId();
                           };
                           // The command takes list kind, zone, range, period. All four are ints,
                           // so the compiler would not notice a swap.
                           const int a = chosen(layout::choice::list_kind);
                           const int b = chosen(layout::choice::zone);
                           const int c = chosen(layout::choice::range);
                           const int d = chosen(layout::choice::period);
                           runner->run([&] { ranking(a, b, c, d); });
                         });
        break;
      case layout::command::none:
        break;
    }
  }
  return window;
}

int gui(int argc, char** argv, window_commands commands) {
  // Must exist before any widget is made and, being declared first, is destroyed after the window.
  QApplication application(argc, argv);
  const auto window = build_window(std::move(commands));
  window->show();
  return QApplication::exec();
}

}  // namespace kavrel
