#pragma once

// The Qt control for each kind of row of the window's table.

#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QString>
#include <QWidget>
#include <string_view>

#include "app/layout.h"

namespace kavrel {

QString from_utf8(std::string_view text);

// The font of every control with text.
QFont control_font();

// Each makes the control of `row` in `window`, named by the row, at the row's
// place; a control with text has the window's font and the size of its
// content.
QLabel* add_label(QWidget& window, const layout::control& row);
QFrame* add_frame(QWidget& window, const layout::control& row);
QRadioButton* add_radio_button(QWidget& window, const layout::control& row);
QLineEdit* add_entry(QWidget& window, const layout::control& row);
QPushButton* add_button(QWidget& window, const layout::control& row);

}  // namespace kavrel
