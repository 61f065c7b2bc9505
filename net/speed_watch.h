#pragma once

#include <chrono>
#include <cstdint>

#include "net/transfer_limits.h"

namespace kavrel {

// Fewer than limits.slow_bytes in any limits.slow_period counts as a stall.
// The periods follow one another from the start of the try, and start again
// when a paused transfer goes on: a pause is not a stall.
class speed_watch {
 public:
  explicit speed_watch(const transfer_limits& limits) : limits_(limits) {}

  // False once a whole period has gone by with too few bytes.
  bool keeps_up(std::uint64_t received) {
    const auto now = std::chrono::steady_clock::now();
    if (now - period_start_ < limits_.slow_period) return true;
    if (received - period_bytes_ < limits_.slow_bytes) return false;
    period_start_ = now;
    period_bytes_ = received;
    return true;
  }

  // A period begins now, at `received` bytes.
  void restart(std::uint64_t received) {
    period_start_ = std::chrono::steady_clock::now();
    period_bytes_ = received;
  }

 private:
  const transfer_limits& limits_;
  std::chrono::steady_clock::time_point period_start_ = std::chrono::steady_clock::now();
  std::uint64_t period_bytes_ = 0;
};

}  // namespace kavrel
