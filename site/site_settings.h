#pragma once

#include <chrono>
#include <string_view>

namespace kavrel {

// Fixed values of the program. The shipped program links the definitions in
// site_settings.cpp; test programs link their own, pointed at a local server.

// Scheme and host of the video site, no trailing slash.
std::string_view site_origin();

// A connection that is not made within this time fails.
std::chrono::milliseconds connect_timeout();

// A request that receives no byte for this long fails; a slow transfer that
// keeps moving is never cut.
std::chrono::milliseconds stall_timeout();

// The pause before the first retry of a request that failed transiently;
// each later retry waits twice as long as the one before.
std::chrono::milliseconds first_retry_pause();

}  // namespace kavrel
