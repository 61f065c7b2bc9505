#pragma once

#include <cstdio>
#include <functional>

namespace kavrel {

class console;

// Runs a command; an error that escapes it is reported on `errors` (the
// program's standard error) and goes no further, so the window stays usable.
// The report follows what the command wrote on `out`, its console, on a line
// of its own.
void run_reporting_errors(const std::function<void()>& command, console& out, std::FILE* errors);

}  // namespace kavrel
