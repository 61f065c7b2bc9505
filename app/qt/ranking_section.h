#pragma once

#include <QWidget>

#include "app/qt/window.h"

namespace kavrel {

// Adds the controls that choose a ranking list and download all of it: a
// title, four framed groups of radio buttons (list kind, submission range,
// period, zone) and a button that runs commands.ranking with the chosen
// indices.
void add_ranking_section(QWidget& window, const window_commands& commands);

}  // namespace kavrel
