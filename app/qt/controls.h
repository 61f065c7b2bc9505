#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

#include "app/qt/window.h"

namespace kavrel {

// Names a control, gives it the window's font, puts its top-left corner at
// (x, y) and sizes it to its content.
template <typename Control>
Control* place(Control* control, const QString& name, int x, int y) {
  control->setObjectName(name);
  control->setFont(control_font());
  control->move(x, y);
  control->adjustSize();
  return control;
}

inline QLabel* add_label(QWidget& window, const QString& name, const QString& text, int x, int y) {
  return place(new QLabel(text, &window), name, x, y);
}

}  // namespace kavrel
