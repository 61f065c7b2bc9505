#pragma once

#include <chrono>
#include <functional>

namespace kavrel {

// Waits as long as it is asked to. The program hands down sleep_for_real;
// tests hand down one that records what was asked and returns at once.
using sleeper = std::function<void(std::chrono::milliseconds)>;

// Blocks the calling thread for `duration`.
void sleep_for_real(std::chrono::milliseconds duration);

}  // namespace kavrel
