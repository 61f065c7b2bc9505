#pragma once

#include <functional>

namespace kavrel {

// Runs a command; an error that escapes it is reported on standard error and
// goes no further, so the window stays usable.
void run_reporting_errors(const std::function<void()>& command);

}  // namespace kavrel
