#pragma once

#include <chrono>

#include "net/transfer_limits.h"

namespace kavrel::testing {

// Time limits for tests: short enough that faults cost little time, long
// enough for a loaded machine. Retries pause briefly.
inline constexpr transfer_limits test_limits{.connect = std::chrono::milliseconds(2000),
                                             .stall = std::chrono::milliseconds(5000),
                                             .first_retry_pause = std::chrono::milliseconds(20)};

}  // namespace kavrel::testing
