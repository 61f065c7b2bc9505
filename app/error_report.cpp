#include "app/error_report.h"

#include <cstdio>
#include <exception>

#include "job/console.h"

namespace kavrel {

namespace {

void report(const char* message) {
  standard_output().flush();  // keep the report after what the command printed
  std::fprintf(stderr, "\n出错了：%s\n", message);
  std::fflush(stderr);
}

}  // namespace

void run_reporting_errors(const std::function<void()>& command) {
  try {
    command();
  } catch (const std::exception& error) {
    report(error.what());
  } catch (...) {
    report("unknown error");
  }
  standard_output().flush();
}

}  // namespace kavrel
