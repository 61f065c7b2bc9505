/*
 * Builds the ranking part of the window: four framed groups of radio buttons and the button that
 * starts the download. Each group is filled from a ranking table, and a button's id is its index
 * in that table. A click reads the four checked ids and passes them to the ranking command, so
 * table order, ids and the command's arguments have to agree.
 */
#include "app/qt/ranking_section.h"

#include <QButtonGroup>
#include <QFrame>
#include <QPoint>
#include <QPushButton>
#include <QRadioButton>
#include <QRect>
#include <array>
#include <cstddef>

#include "app/qt/controls.h"
#include "app/qt/queued_input.h"
#include "site/ranking.h"

namespace kavrel {

namespace {

// Where each choice's radio button stands, in table order.
constexpr std::array<QPoint, area.size()> area_positions = {{{8, 55}, {8, 90}}};
constexpr std::array<QPoint, time.size()> time_positions = {{{153, 55}, {153, 90}}};
constexpr std::array<QPoint, duration.size()> duration_positions = {
    {{323, 55}, {323, 90}, {460, 55}, {460, 90}}};
// The array takes its length from the table: a choice added there without a position here would
// have its button at 0, 0.
constexpr std::array<QPoint, zone.size()> zone_positions = {{
    {8, 145},
    {100, 145},
    {192, 145},
    {320, 145},
    {412, 145},
    {504, 145},
    {8, 180},
    {100, 180},
    {192, 180},
    {320, 180},
    {412, 180},
    {504, 180},
    {596, 180},
}};

// Passes the length along, since a string_view need not end in a null character.
QString from_utf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void add_frame(QWidget& window, const QString& name, const QRect& geometry) {
  auto* frame = new QFrame(&window);
  frame->setObjectName(name);
  frame->setFrameShape(QFrame::Box);
  frame->setFrameShadow(QFrame::Sunken);
  frame->setLineWidth(1);
  frame->setGeometry(geometry);
}

// A frame and, on top of it, one radio button per choice of `table`, named
// prefix_<index>; the group's ids are the indices and the first is checked.
template <std::size_t size>
QButtonGroup* add_choice_group(QWidget& window, const QString& frame_name,
                               const QRect& frame_geometry, const QString& prefix,
                               const std::array<ranking_choice, size>& table,
                               const std::array<QPoint, size>& positions) {
  // The frame comes first because later siblings are stacked above earlier ones; made afterwards,
  // it would lie over the buttons.
  add_frame(window, frame_name, frame_geometry);
  // All radio buttons share the window as parent, so without separate groups checking one would
  // uncheck those of the other choices.
  auto* group = new QButtonGroup(&window);
  group->setObjectName(prefix);
  for (std::size_t i = 0; i < size; ++i) {
    auto* button = place(new QRadioButton(from_utf8(table[i].label), &window),
                         prefix + "_" + QString::number(i), positions[i].x(), positions[i].y());
    // The id is given explicitly; Qt would otherwise assign negative ids, which are no table
    // indices.
    group->addButton(button, static_cast<int>(i));
  }
  // With one button checked from the start, checkedId never gives -1. The table needs at least one
  // entry for button(0) to exist.
  group->button(0)->setChecked(true);
  return group;
}

}  // namespace

void add_ranking_section(QWidget& window, const window_commands& commands) {
  add_label(window, "rank_label", "下载排行榜所有视频", 5, 10);
  QButtonGroup* const area_group =
      add_choice_group(window, "frame_1", {5, 50, 100, 80}, "area", area, area_positions);
  QButtonGroup* const time_group =
      add_choice_group(window, "frame_2", {150, 50, 120, 80}, "time", time, time_positions);
  QButtonGroup* const duration_group = add_choice_group(window, "frame_3", {320, 50, 260, 80},
                                                        "duration", duration, duration_positions);
  QButtonGroup* const zone_group =
      add_choice_group(window, "frame_4", {5, 140, 670, 80}, "zone", zone, zone_positions);

  auto* button = place(new QPushButton("下载！", &window), "rank_button", 625, 65);
  // Copies the command and the group pointers, as the handler runs long after this function has
  // returned.
  const auto rank = [=, ranking = commands.ranking] {
    // The argument order differs from the order on screen: zone is second here but the last group
    // made. With the third zone checked and the first choice elsewhere, the call is ranking(0, 2,
    // 0, 0).
    const int a = area_group->checkedId();
    const int b = zone_group->checkedId();
    const int c = time_group->checkedId();
    const int d = duration_group->checkedId();
    run_command([&] { ranking(a, b, c, d); });
  };
  QObject::connect(button, &QPushButton::clicked, rank);
}

}  // namespace kavrel
