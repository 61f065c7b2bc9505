#pragma once

// What the benchmark driver's own process has used so far, as each system
// counts it; ffmpeg, a child, is never in it.

namespace kavrel::bench {

// User and system CPU time, in seconds.
double cpu_seconds();

// The peak resident set (Linux: ru_maxrss) or peak working set (Windows),
// in KiB.
long peak_rss_kb();

}  // namespace kavrel::bench
