#include "app/win32/error_report.h"

#include <cstdio>
#include <exception>

namespace kavrel::win32 {

namespace {

void report(const char* message) {
  std::fflush(stdout);  // keep the report after what the command printed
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
  std::fflush(stdout);
}

}  // namespace kavrel::win32
