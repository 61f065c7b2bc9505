/*
 * Reads the running totals that getrusage keeps for the calling process, afresh on each call.
 */
#include <sys/resource.h>

#include "bench/process_use.h"

namespace kavrel::bench {

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Whole seconds plus microseconds: 2 s and 500000 us give 2.5.
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace kavrel::bench
