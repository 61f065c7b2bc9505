#pragma once

#include <chrono>
#include <string>

namespace kavrel::testing {

// Test programs link these settings in place of the shipped ones: the site
// origin points at a local stand-in and the time limits can be shortened.
void set_site_origin(std::string origin);
void set_time_limits(std::chrono::milliseconds connect, std::chrono::milliseconds stall);
void reset_site_settings();

}  // namespace kavrel::testing
