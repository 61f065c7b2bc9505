#pragma once

#include <chrono>

namespace kavrel {

// How long a request may wait, with the values the program ships with.
// Tests and the benchmark pass their own.
struct transfer_limits {
  // A connection that is not made within this time fails.
  std::chrono::milliseconds connect = std::chrono::seconds(15);
  // A request that receives no byte for this long fails; a slow transfer
  // that keeps moving is never cut.
  std::chrono::milliseconds stall = std::chrono::seconds(30);
  // The pause before the first retry; each later retry waits twice as long.
  std::chrono::milliseconds first_retry_pause = std::chrono::seconds(1);
};

}  // namespace kavrel
