#include "net/back_off.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

namespace kavrel {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// The shipped schedule doubles from 5 s and holds at 60 s; a server that asks
// for longer is waited for that long, but never past the longest wait, and
// asking for less never shortens a wait.
TEST(BackOff, DoublesHoldsAtTheLongestAndHonoursWhatTheServerAskedWithinIt) {
  const back_off_schedule shipped;
  std::vector<milliseconds> waits;
  for (int wait = 1; wait <= shipped.most_waits; ++wait)
    waits.push_back(back_off_wait(shipped, wait, std::nullopt));
  EXPECT_EQ(waits, (std::vector<milliseconds>{5s, 10s, 20s, 40s, 60s, 60s}));

  struct asked_case {
    int wait;
    std::optional<milliseconds> asked;
    milliseconds expected;
  };
  for (const auto& [wait, asked, expected] : {
           asked_case{1, 7s, 7s},
           asked_case{3, 7s, 20s},
           asked_case{1, 0s, 5s},
           asked_case{1, 3600s, 60s},
           asked_case{1, std::chrono::hours(24 * 365), 60s},
       }) {
    EXPECT_EQ(back_off_wait(shipped, wait, asked), expected)
        << "wait " << wait << ", asked " << asked->count();
  }
  // However many waits a schedule allows, none overflows past the longest.
  EXPECT_EQ(back_off_wait(shipped, 200, std::nullopt), 60s);
  EXPECT_EQ(
      back_off_wait({.first_wait = 90s, .longest_wait = 60s, .most_waits = 1}, 1, std::nullopt),
      60s);
}

// Retry-After comes from the server: seconds or an HTTP date in any of its
// three forms; anything else is not a wait.
TEST(BackOff, RetryAfterIsReadAsSecondsOrAsADate) {
  // Wed, 21 Oct 2015 07:28:00 GMT
  const auto now = std::chrono::system_clock::from_time_t(1445412480);
  struct value_case {
    const char* value;
    std::optional<milliseconds> expected;
  };
  for (const auto& [value, expected] : {
           value_case{"120", 120s},
           value_case{" 7\t", 7s},
           value_case{"0", 0s},
           value_case{"99999999999999999999999999", std::chrono::hours(24 * 365)},
           value_case{"Wed, 21 Oct 2015 07:28:30 GMT", 30s},
           value_case{"Wednesday, 21-Oct-15 07:29:00 GMT", 60s},
           value_case{"Wed Oct 21 07:28:05 2015", 5s},
           value_case{"Tue, 20 Oct 2015 07:28:00 GMT", 0s},
           value_case{"Wed, 21 Oct 2099 07:28:00 GMT", std::chrono::hours(24 * 365)},
           value_case{"", std::nullopt},
           value_case{"-5", std::nullopt},
           value_case{"1.5", std::nullopt},
           value_case{"120abc", std::nullopt},
           value_case{"soon", std::nullopt},
       }) {
    EXPECT_EQ(retry_after_wait(value, now), expected) << '"' << value << '"';
  }
}

}  // namespace
}  // namespace kavrel
