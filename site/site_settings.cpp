/*
 * Supplies fixed settings, with seconds converted to milliseconds on return.
 */
#include "site/site_settings.h"

namespace kavrel {

namespace {
constexpr std::string_view shipped_origin = "https://www.bilibili.com";
}  // namespace

std::string_view site_origin() {
  return shipped_origin;
}

std::chrono::milliseconds connect_timeout() {
  return std::chrono::seconds(15);
}

std::chrono::milliseconds stall_timeout() {
  return std::chrono::seconds(30);
}

// With five tries in all, the pauses are 1, 2, 4 and 8 seconds.
std::chrono::milliseconds first_retry_pause() {
  return std::chrono::seconds(1);
}

}  // namespace kavrel
