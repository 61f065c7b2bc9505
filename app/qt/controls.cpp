#include "app/qt/controls.h"

#include <QFontMetrics>
#include <QStringList>
#include <QStyle>

namespace kavrel {

namespace {

// Names a control, gives it the window's font, puts its top-left corner at
// the row's place and sizes it to its content.
template <typename Control>
Control* place(Control* control, const layout::control& row) {
  control->setObjectName(from_utf8(row.name));
  control->setFont(control_font());
  control->move(row.x, row.y);
  control->adjustSize();
  return control;
}

}  // namespace

QString from_utf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QFont control_font() {
  QFont font;
  QStringList families;
  for (const std::string_view face : layout::font_faces) families.append(from_utf8(face));
  font.setFamilies(families);
  font.setPointSize(layout::font_points);
  return font;
}

QLabel* add_label(QWidget& window, const layout::control& row) {
  return place(new QLabel(from_utf8(row.text), &window), row);
}

QFrame* add_frame(QWidget& window, const layout::control& row) {
  auto* frame = new QFrame(&window);
  frame->setObjectName(from_utf8(row.name));
  frame->setFrameShape(QFrame::Box);
  frame->setFrameShadow(QFrame::Sunken);
  frame->setLineWidth(1);
  frame->setGeometry(row.x, row.y, row.width, row.height);
  return frame;
}

QRadioButton* add_radio_button(QWidget& window, const layout::control& row) {
  return place(new QRadioButton(from_utf8(row.text), &window), row);
}

QLineEdit* add_entry(QWidget& window, const layout::control& row) {
  auto* entry = place(new QLineEdit(&window), row);
  // As wide as the digits it is made for, plus the frame and the line edit's
  // own margin.
  const QFontMetrics metrics(entry->font());
  const int frame = entry->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, entry);
  constexpr int inner_margin = 2;
  entry->resize(metrics.horizontalAdvance(QLatin1Char('0')) * layout::entry_characters +
                    2 * (frame + inner_margin),
                entry->sizeHint().height());
  return entry;
}

QPushButton* add_button(QWidget& window, const layout::control& row) {
  return place(new QPushButton(from_utf8(row.text), &window), row);
}

}  // namespace kavrel
