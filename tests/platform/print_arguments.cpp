// A child for the platform tests: writes what it was started with to the
// file named by its first argument, each part followed by a zero byte:
// its working directory, "eof" if standard input is empty at once, then each
// further argument as the C runtime split it from the command line. Exits
// with the number of those further arguments.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>

namespace {
std::string utf8(const wchar_t* wide) {
  return kavrel::platform::utf8_from_path(std::filesystem::path(std::wstring(wide)));
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(utf8(argv[i]));
#else
int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
#endif
  if (arguments.size() < 2) return 100;
  std::FILE* out =
      kavrel::platform::open_file(kavrel::platform::path_from_utf8(arguments[1]), "wb");
  if (!out) return 101;
  std::string report = kavrel::platform::utf8_from_path(std::filesystem::current_path());
  report += '\0';
  report += std::fgetc(stdin) == EOF && std::feof(stdin) ? "eof" : "input";
  report += '\0';
  for (std::size_t i = 2; i < arguments.size(); ++i) {
    report += arguments[i];
    report += '\0';
  }
  const bool written = std::fwrite(report.data(), 1, report.size(), out) == report.size();
  return std::fclose(out) == 0 && written ? static_cast<int>(arguments.size() - 2) : 102;
}
