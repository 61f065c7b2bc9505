#pragma once

#include <functional>

namespace kavrel::win32 {

// Runs a command; an error that escapes it is reported on standard error as
// "\n出错了：<message>\n" and goes no further, so the window stays usable.
void run_reporting_errors(const std::function<void()>& command);

}  // namespace kavrel::win32
