#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace kavrel {

// How a client waits before asking again, for every request: a wait that
// starts at first_wait and doubles, none longer than longest_wait, at most
// most_waits of them, so that one request never waits more than
// most_waits × longest_wait in all. The retries of a request (pages and
// streams, each range of a stream) follow transfer_limits::retry_schedule();
// the site's slow-down waits follow a schedule of their own, whose defaults
// are the shipped values (5, 10, 20, 40, 60 and 60 s: 195 s, and never more
// than 6 minutes however long the server asks for).
struct back_off_schedule {
  std::chrono::milliseconds first_wait = std::chrono::seconds(5);
  std::chrono::milliseconds longest_wait = std::chrono::seconds(60);
  int most_waits = 6;
};

// Wait number `wait` (1 for the first) of the schedule. A server that said
// how long to wait (`asked`, from Retry-After) is waited for at least that
// long, but no wait passes longest_wait: a server cannot hold the client
// for longer than the schedule allows.
std::chrono::milliseconds back_off_wait(const back_off_schedule& schedule, int wait,
                                        std::optional<std::chrono::milliseconds> asked);

// The wait a Retry-After value asks for, counted from `now`: a number of
// seconds, or an HTTP date (a date already past asks for no wait). Nothing
// when the value is neither; a number too large to hold is taken as the
// largest wait there is.
std::optional<std::chrono::milliseconds> retry_after_wait(
    std::string_view value, std::chrono::system_clock::time_point now);

}  // namespace kavrel
