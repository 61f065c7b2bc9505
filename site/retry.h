#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "site/request_error.h"
#include "site/site_settings.h"

namespace kavrel {

// Tries in all, the first included, for a request that fails transiently.
inline constexpr int request_attempts = 5;

// The pause before retry number `retry` (1, 2, ...): it doubles each time.
inline std::chrono::milliseconds retry_pause_before(int retry) {
  return first_retry_pause() * (1 << (retry - 1));
}

// Runs attempt(number, last) until it returns; a transient request_error
// leads to another try after a growing pause, unless the tries are used up.
// on_retry(error, retry, pause) is told before each pause.
template <typename Attempt, typename OnRetry>
auto with_retries(Attempt attempt, OnRetry on_retry) {
  for (int number = 1;; ++number) {
    const bool last = number == request_attempts;
    try {
      return attempt(last);
    } catch (const request_error& error) {
      if (!error.transient()) throw;
      if (last)
        throw request_error(std::string(error.what()) + " (gave up after " +
                            std::to_string(request_attempts) + " tries)");
      const auto pause = retry_pause_before(number);
      on_retry(error, number, pause);
      std::this_thread::sleep_for(pause);
    }
  }
}

}  // namespace kavrel
