#pragma once

#include <chrono>

#include "net/sleeper.h"

namespace kavrel {

// How long a request may wait, with the values the program ships with.
// Tests and the benchmark pass their own, tests with a sleeper that takes
// no time.
struct transfer_limits {
  // A connection that is not made within this time fails.
  std::chrono::milliseconds connect = std::chrono::seconds(15);
  // A request that receives no byte for this long fails; a slow transfer
  // that keeps moving is never cut.
  std::chrono::milliseconds stall = std::chrono::seconds(30);
  // The pause before the first retry; each later retry waits twice as long.
  std::chrono::milliseconds first_retry_pause = std::chrono::seconds(1);
  // What every wait of a request or a job is taken with: the pauses before
  // retries, and the job's wait before it removes the stream files.
  sleeper sleep = sleep_for_real;
};

}  // namespace kavrel
