#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "net/sleeper.h"
#include "net/transfer_limits.h"

namespace kavrel::testing {

// Time limits for tests: short enough that faults cost little time, long
// enough for a loaded machine. Retries pause briefly, and every pause is
// asked of a sleeper that returns at once: a test that cares how long a wait
// is records it (pause_recorder) instead of paying for it.
inline const transfer_limits test_limits{.connect = std::chrono::milliseconds(2000),
                                         .stall = std::chrono::milliseconds(5000),
                                         .first_retry_pause = std::chrono::milliseconds(20),
                                         .sleep = [](std::chrono::milliseconds) {}};

// A sleeper that writes down each wait asked of it and returns at once; from
// any thread. `before_each` runs first, for a test that looks at the world as
// it is when the wait begins. The recorder outlives every sleeper it gives.
class pause_recorder {
 public:
  explicit pause_recorder(std::function<void()> before_each = {})
      : before_each_(std::move(before_each)) {}

  kavrel::sleeper sleeper() {
    return [this](std::chrono::milliseconds pause) {
      if (before_each_) before_each_();
      std::lock_guard lock(mutex_);
      asked_.push_back(pause);
    };
  }
  std::vector<std::chrono::milliseconds> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  std::function<void()> before_each_;
  mutable std::mutex mutex_;
  std::vector<std::chrono::milliseconds> asked_;
};

}  // namespace kavrel::testing
