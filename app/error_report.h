#pragma once

#include <cstdio>
#include <functional>

namespace kavrel {

class console;

// Runs a command; an error that escapes it is reported on standard error and
// goes no further, so the window stays usable.
void run_reporting_errors(const std::function<void()>& command);

// The same with the console the command writes to and the stream the report
// goes to named. The report follows what the command wrote on `out`, on a
// line of its own.
void run_reporting_errors(const std::function<void()>& command, console& out, std::FILE* errors);

}  // namespace kavrel
