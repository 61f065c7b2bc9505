// A child that never ends by itself, for the tests of how a child ends: it
// announces its process id in a file (written whole under another name,
// then renamed, so that a reader never sees half of it) and then waits
// until it is killed.
//   waits_forever <pid file>                      waits
//   waits_forever <pid file> <program> <pid file> starts <program> with the
//       second pid file through run_program, as Kavrel starts ffmpeg, and
//       waits for it
//   waits_forever <anything else>                 as ffmpeg would be started
//       by the job: the pid goes to "ffmpeg.pid" in the working directory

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
int own_id() { return static_cast<int>(GetCurrentProcessId()); }
void wait_forever() {
  for (;;) Sleep(INFINITE);
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(utf8(argv[i]));
#else
#include <unistd.h>

#include <csignal>

namespace {
int own_id() { return static_cast<int>(::getpid()); }
void wait_forever() {
  for (;;) ::pause();
}
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  // A signal a crash raises ends it as it ends a program that crashed, also
  // where a sanitizer would catch it and exit in its own way.
  std::signal(SIGSEGV, SIG_DFL);
#endif
  namespace fs = std::filesystem;
  using namespace kavrel::platform;
  const bool as_ffmpeg = arguments.size() != 2 && arguments.size() != 4;
  const fs::path announced = as_ffmpeg ? fs::path("ffmpeg.pid") : path_from_utf8(arguments[1]);
  fs::path writing = announced;
  writing += ".tmp";
  std::FILE* out = open_file(writing, "wb");
  if (!out) return 101;
  const std::string id = std::to_string(own_id());
  const bool written = std::fwrite(id.data(), 1, id.size(), out) == id.size();
  if (std::fclose(out) != 0 || !written) return 102;
  std::error_code error;
  fs::rename(writing, announced, error);
  if (error) return 103;

  if (arguments.size() == 4) {
    const fs::path folder = fs::current_path();
    run_program(path_from_utf8(arguments[2]), {arguments[3]}, folder);
    return 0;
  }
  wait_forever();
  return 0;
}
