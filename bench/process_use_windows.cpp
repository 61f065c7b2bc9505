/*
 * Asks Windows for the calling process's own times and memory counters and scales them to seconds
 * and KiB; a call that fails becomes an exception.
 */
#include <windows.h>
// after windows.h, which it needs
#include <psapi.h>

#include <stdexcept>
#include <string>

#include "bench/process_use.h"

namespace kavrel::bench {

namespace {

[[noreturn]] void fail(const char* call) {
  throw std::runtime_error(std::string(call) + " failed with error " +
                           std::to_string(GetLastError()));
}

}  // namespace

double cpu_seconds() {
  FILETIME created{}, ended{}, kernel{}, user{};
  if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user))
    fail("GetProcessTimes");
  // FILETIME counts 100 ns ticks.
  const auto seconds = [](const FILETIME& t) {
    // The low half comes first, as in the union's struct; 15,000,000 ticks give 1.5 s.
    const ULARGE_INTEGER ticks{{t.dwLowDateTime, t.dwHighDateTime}};
    return static_cast<double>(ticks.QuadPart) / 1e7;
  };
  return seconds(user) + seconds(kernel);
}

long peak_rss_kb() {
  PROCESS_MEMORY_COUNTERS counters{};
  // The structure's size must be set before the call.
  counters.cb = sizeof counters;
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
    fail("K32GetProcessMemoryInfo");
  // Divided before the cast, since long has 32 bits on Windows.
  return static_cast<long>(counters.PeakWorkingSetSize / 1024);
}

}  // namespace kavrel::bench
