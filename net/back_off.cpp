/*
 * Works out the pause before a request is repeated. retry_after_wait turns header text into a
 * duration, which back_off_wait can take as `asked` and weigh against the schedule's doubled
 * pause. Neither keeps state or reads most_waits, so the caller counts the waits.
 */
#include "net/back_off.h"

#include <curl/curl.h>

#include <algorithm>
#include <ctime>
#include <string>

namespace kavrel {

namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Far beyond any wait a schedule allows, and far from overflowing when made
// milliseconds.
constexpr std::chrono::seconds largest_asked = std::chrono::hours(24 * 365);

}  // namespace

std::chrono::milliseconds back_off_wait(const back_off_schedule& schedule, int wait,
                                        std::optional<std::chrono::milliseconds> asked) {
  // Doubled one step at a time and held at the longest wait, so that no
  // number of waits overflows.
  std::chrono::milliseconds pause = std::min(schedule.first_wait, schedule.longest_wait);
  // With 5 s and 60 s, wait 4 gives 40 s and wait 5 is cut from 80 to 60.
  for (int step = 1; step < wait && pause < schedule.longest_wait; ++step)
    pause = std::min(pause * 2, schedule.longest_wait);
  if (asked) pause = std::max(pause, std::min(*asked, schedule.longest_wait));
  return pause;
}

std::optional<std::chrono::milliseconds> retry_after_wait(
    std::string_view value, std::chrono::system_clock::time_point now) {
  value = trimmed(value);
  // all_of holds for empty text, which would otherwise pass as a wait of 0.
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    std::chrono::seconds seconds(0);
    for (const char digit : value) {
      seconds = seconds * 10 + std::chrono::seconds(digit - '0');
      // Checked after each digit, so the next multiplication starts below a year and cannot
      // overflow.
      if (seconds >= largest_asked) return largest_asked;
    }
    return seconds;
  }
  // The copy supplies the terminating null that a string_view does not promise.
  const std::time_t date = curl_getdate(std::string(value).c_str(), nullptr);
  if (date == -1) return std::nullopt;
  const std::time_t from = std::chrono::system_clock::to_time_t(now);
  if (date <= from) return std::chrono::milliseconds(0);
  return std::min<std::chrono::seconds>(std::chrono::seconds(date - from), largest_asked);
}

}  // namespace kavrel
