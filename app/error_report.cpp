#include "app/error_report.h"

#include <exception>
#include <string>
#include <string_view>

#include "app/error_text.h"
#include "job/console.h"

namespace kavrel {

namespace {

void report(console& out, std::FILE* errors, std::string_view text) {
  // A progress bar still open on the console would have the report run on
  // after it; a finished line needs no blank line before it.
  const bool line_open = out.line_open();
  out.flush();  // keep the report after what the command printed
  const std::string whole = (line_open ? "\n" : "") + std::string(text);
  std::fwrite(whole.data(), 1, whole.size(), errors);
  std::fflush(errors);
}

}  // namespace

void run_reporting_errors(const std::function<void()>& command) {
  run_reporting_errors(command, standard_output(), stderr);
}

void run_reporting_errors(const std::function<void()>& command, console& out, std::FILE* errors) {
  try {
    command();
  } catch (const std::exception& error) {
    report(out, errors, error_report(error));
  } catch (...) {
    report(out, errors, unknown_error_report);
  }
  out.flush();
}

}  // namespace kavrel
