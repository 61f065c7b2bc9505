// Under Wine a Windows program can start a Linux program but cannot wait for
// it or learn how it ended. The Linux side (tests/windows/host_runner.sh)
// runs Linux programs for the tests instead: a request is a file of
// arguments, each followed by a zero byte, in the folder named by
// KAVREL_HOST_RUNNER; the answer is the program's output, error output and
// exit status in files beside it.

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/media.h"

namespace kavrel::testing {
namespace {

namespace fs = std::filesystem;

// Wine's own conversions between its drives and Linux paths.
using to_unix_function = char*(__cdecl*)(const wchar_t*);
using to_windows_function = wchar_t*(__cdecl*)(const char*);

template <typename Function>
Function wine_function(const char* name) {
  const auto found = reinterpret_cast<Function>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
  if (!found) throw std::runtime_error(std::string("not running under Wine: no ") + name);
  return found;
}

fs::path runner_folder() {
  const char* folder = std::getenv("KAVREL_HOST_RUNNER");
  if (!folder) throw std::runtime_error("KAVREL_HOST_RUNNER is not set: run under host_runner.sh");
  wchar_t* windows = wine_function<to_windows_function>("wine_get_dos_file_name")(folder);
  if (!windows) throw std::runtime_error(std::string("no Windows path for ") + folder);
  fs::path path(windows);
  HeapFree(GetProcessHeap(), 0, windows);
  return path;
}

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string host_path(const fs::path& file) {
  const fs::path absolute = fs::absolute(file);
  char* unix_path = wine_function<to_unix_function>("wine_get_unix_file_name")(absolute.c_str());
  if (!unix_path) throw std::runtime_error("no Linux path for a Windows path");
  std::string path(unix_path);
  HeapFree(GetProcessHeap(), 0, unix_path);
  return path;
}

run_result run_and_capture(const std::vector<std::string>& argv) {
  if (argv.empty()) throw std::runtime_error("run_and_capture: empty argv");
  static const fs::path folder = runner_folder();
  static std::atomic<unsigned> count{0};
  std::random_device random;
  const fs::path base = folder / (std::to_string(GetCurrentProcessId()) + "-" +
                                  std::to_string(count++) + "-" + std::to_string(random()));
  auto with = [&](const wchar_t* ending) { return fs::path(base.native() + ending); };
  {
    std::ofstream request(with(L".part"), std::ios::binary);
    for (const auto& argument : argv) request << argument << '\0';
  }
  // The runner takes only whole requests: the name changes once it is written.
  fs::rename(with(L".part"), with(L".request"));

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (!fs::exists(with(L".status"))) {
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("the host runner did not answer for " + argv.front());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string status = read_all(with(L".status"));
  run_result result;
  result.out = read_all(with(L".out"));
  result.err = read_all(with(L".err"));
  for (const wchar_t* ending : {L".status", L".out", L".err"}) fs::remove(with(ending));
  if (status.starts_with("cannot-start"))
    throw std::runtime_error("cannot start " + argv.front() + ": " + result.err);
  result.exit_code = std::atoi(status.c_str());
  return result;
}

}  // namespace kavrel::testing
