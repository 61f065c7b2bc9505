#pragma once

#include <chrono>

#include "net/sleeper.h"

namespace kavrel {

// The time of transfers that wait through a sleeper: the steady clock, and
// on top of it whatever the sleeper was asked to wait beyond what really
// passed. With the program's sleeper the two are the same; with a test's,
// which returns at once, a minute's wait passes in this time at no cost and
// in full, so that what is reckoned by it (a range's Retry-After, a pause's
// bound) is neither cut short nor paid for.
class stream_clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  explicit stream_clock(const sleeper& sleep) : sleep_(sleep) {}

  time_point now() const { return std::chrono::steady_clock::now() + ahead_; }

  // Waits, through the sleeper, until `at` in this time.
  void wait_until(time_point at) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(at - now());
    if (left.count() <= 0) return;
    const auto before = std::chrono::steady_clock::now();
    sleep_(left);
    const auto passed = std::chrono::steady_clock::now() - before;
    if (passed < left) ahead_ += left - passed;
  }

  // Waits exactly `length` through the sleeper, so that a pause told to
  // someone is the pause asked of the sleeper, to the millisecond; this
  // time moves on by at least `length`.
  void wait_for(std::chrono::milliseconds length) {
    if (length.count() <= 0) return;
    const auto before = std::chrono::steady_clock::now();
    sleep_(length);
    const auto passed = std::chrono::steady_clock::now() - before;
    if (passed < length) ahead_ += length - passed;
  }

  // When `at`, in this time, comes by the steady clock, for a wait on the
  // network that cannot go through the sleeper.
  std::chrono::steady_clock::time_point steady(time_point at) const { return at - ahead_; }

 private:
  const sleeper& sleep_;
  std::chrono::steady_clock::duration ahead_{0};
};

}  // namespace kavrel
