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
  // after it. The line feed that ends it goes through the console, so that
  // the console knows its line is finished (a second report right after
  // starts with no empty line) and output sent elsewhere gets whole lines.
  // After a finished line nothing is added.
  if (out.line_open()) out.write("\n");
  out.flush();  // keep the report after what the command printed
  std::fwrite(text.data(), 1, text.size(), errors);
  std::fflush(errors);
}

}  // namespace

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
