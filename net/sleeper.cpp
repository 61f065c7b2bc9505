/*
 * The real wait: the standard thread sleep, which may overrun.
 */
#include "net/sleeper.h"

#include <thread>

namespace kavrel {

void sleep_for_real(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

}  // namespace kavrel
