#pragma once

#include <string>

namespace kavrel {

// Watches QApplication's start, called just before it is made. Qt aborts
// with a core dump when it can put a window on none of its platforms (the
// display set is not there, or its plugin is missing); instead `notice` is
// written to standard error and the program ends with status 1. What Qt says
// while it tries the platforms is dropped: it names plugins and libraries a
// user cannot act on, and once one platform works the failed tries do not
// matter. Once QApplication is up, Qt's messages flow as before and the
// windows take the program's own icon.
void watch_start(std::string notice);

}  // namespace kavrel
