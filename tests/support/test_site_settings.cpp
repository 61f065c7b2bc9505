/*
 * Holds the site origin and time limits a test program runs with in file-level variables. The
 * getters read them at each call, and the functions in `testing` overwrite them. Nothing here
 * locks, so change them only while no other thread is reading.
 */
#include "support/test_site_settings.h"

#include "site/site_settings.h"

namespace kavrel {

namespace {
constexpr auto default_connect = std::chrono::milliseconds(2000);
constexpr auto default_stall = std::chrono::milliseconds(5000);

std::string origin = "http://127.0.0.1:9";  // nothing listens there
std::chrono::milliseconds connect_limit = default_connect;
std::chrono::milliseconds stall_limit = default_stall;
}  // namespace

// The view points into `origin`, so it must not be kept past the next set or reset.
std::string_view site_origin() {
  return origin;
}
std::chrono::milliseconds connect_timeout() {
  return connect_limit;
}
std::chrono::milliseconds stall_timeout() {
  return stall_limit;
}
// Short, so that retries in tests cost little time.
std::chrono::milliseconds first_retry_pause() {
  return std::chrono::milliseconds(20);
}

namespace testing {

void set_site_origin(std::string new_origin) {
  origin = std::move(new_origin);
}

void set_time_limits(std::chrono::milliseconds connect, std::chrono::milliseconds stall) {
  connect_limit = connect;
  stall_limit = stall;
}

void reset_site_settings() {
  origin = "http://127.0.0.1:9";
  connect_limit = default_connect;
  stall_limit = default_stall;
}

}  // namespace testing
}  // namespace kavrel
