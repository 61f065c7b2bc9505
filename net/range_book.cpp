/*
 * Divides one stream among several connections, with its bytes either owed by a connection,
 * waiting for one, or covered. receive() marks arriving bytes covered and settles what happens at
 * the end of a range, while ended() puts an unfinished remainder back among the waiting ranges.
 * decide() settles paused connections, hands out or halves ranges and replaces slow connections.
 * The caller must carry out its orders, since the book has already changed to match them.
 * wake_at() tells when to call decide() again if no event comes first. A started connection must
 * pass through answered() before receive() takes its bytes.
 */
#include "net/range_book.h"

#include <algorithm>
#include <cassert>
#include <stdexcept>
#include <string>

namespace kavrel {

namespace {

// Enough ended connections to know what the server gives one connection,
// few enough to follow it when that changes.
constexpr std::size_t figures_kept = 16;

double seconds(std::chrono::steady_clock::duration span) {
  return std::chrono::duration<double>(span).count();
}

// Needs at least one figure. For an even number it gives the upper of the two middle ones: of 1,
// 2, 3 and 4 it returns 3.
double median(std::vector<double> figures) {
  const auto middle = figures.begin() + static_cast<std::ptrdiff_t>(figures.size() / 2);
  std::nth_element(figures.begin(), middle, figures.end());
  return *middle;
}

}  // namespace

// Cuts the stream into one range per connection, but into fewer when the parts would fall below
// smallest_range; the last part takes the remainder. With total 100, smallest_range 30 and 8
// connections, count is 3 and size 33, giving [0, 33), [33, 66) and [66, 100).
range_book::range_book(std::uint64_t total, const range_book_rules& rules, book_time now)
    : total_(total), rules_(rules) {
  if (total == 0 || rules.smallest_range == 0 || rules.connections < 1)
    throw std::invalid_argument("a range book needs bytes, ranges and connections");
  const std::uint64_t count =
      std::min<std::uint64_t>(static_cast<std::uint64_t>(rules.connections),
                              std::max<std::uint64_t>(1, total / rules.smallest_range));
  allowed_ = static_cast<int>(count);
  const std::uint64_t size = total / count;
  for (std::uint64_t i = 1; i < count; ++i)
    waiting_[i * size] = {.end = i + 1 == count ? total : (i + 1) * size, .not_before = now};
  // asked spans the whole stream although only the first range is owed, so this answer can run on
  // into later ranges.
  connections_[first_connection] = {.now = state::receiving,
                                    .at = 0,
                                    .end = count == 1 ? total : size,
                                    .asked = {0, total},
                                    .since = now,
                                    .window_start = now};
}

range_book::held_range& range_book::held(connection_id id) {
  const auto found = connections_.find(id);
  if (found == connections_.end())
    throw std::logic_error("the range book has no connection " + std::to_string(id));
  return found->second;
}

// Paused and done connections still take up a place until they are forgotten.
bool range_book::free_connection() const {
  return static_cast<int>(connections_.size()) < std::min(allowed_, limit_);
}

// For a connection whose range is whole before the end of what it asked
// for: whether its answer goes on into the range after (join), waits,
// paused, for that range to be answered or refused (wait), or is done.
range_book::next_step range_book::after_range(const held_range& part) const {
  if (const auto next = waiting_.find(part.end); next != waiting_.end()) {
    // A range given back by another connection, or one no connection is
    // free to ask for, is fetched by the answer that reaches it anyway.
    if (next->second.asked_before || !free_connection()) return next_step::join;
    // decide() can start a connection for this range, so the answer is held until that request is
    // accepted or refused.
    return next_step::wait;
  }
  for (const auto& [id, other] : connections_)
    if (other.at == part.end && other.now == state::asking) return next_step::wait;
  return next_step::done;
}

// Requires a waiting range that begins exactly at part.end, as after_range() has found whenever it
// says join.
void range_book::join_after(held_range& part) {
  const auto next = waiting_.find(part.end);
  part.end = next->second.end;
  // A range that failed before fails as often once joined.
  part.failures = std::max(part.failures, next->second.failures);
  part.retakes = std::max(part.retakes, next->second.retakes);
  waiting_.erase(next);
}

// Adds [from, end) to the covered ranges, merging it with neighbours that touch it, and throws on
// an overlap. With [0, 10) and [20, 30) covered, adding [10, 20) leaves the single entry [0, 30).
// whole() depends on this merging.
void range_book::cover(std::uint64_t from, std::uint64_t end) {
  auto after = covered_.upper_bound(from);
  if (after != covered_.end() && after->first < end)
    throw std::logic_error("the range book would write byte " + std::to_string(after->first) +
                           " twice");
  if (after != covered_.begin()) {
    const auto before = std::prev(after);
    if (before->second > from)
      throw std::logic_error("the range book would write byte " + std::to_string(from) + " twice");
    if (before->second == from) {
      before->second = end;
      if (after != covered_.end() && after->first == end) {
        before->second = after->second;
        covered_.erase(after);
      }
      return;
    }
  }
  if (after != covered_.end() && after->first == end) {
    const std::uint64_t last = after->second;
    covered_.erase(after);
    covered_[from] = last;
    return;
  }
  covered_[from] = end;
}

// Closes the window once it has lasted at least slow_window, dividing by the time that really
// passed: 3000 bytes in 1.5 seconds give 2000 bytes per second. A window without bytes gives a
// rate of 0, not a missing one.
void range_book::roll_window(held_range& part, book_time now) {
  const auto span = now - part.window_start;
  if (span < rules_.slow_window) return;
  part.rate = static_cast<double>(part.window_bytes) / seconds(span);
  part.window_start = now;
  part.window_bytes = 0;
}

// The figure it leaves behind: its last whole window, or what it made of
// the window it ended in.
void range_book::forget(connection_id id, book_time now) {
  const held_range& part = connections_.at(id);
  std::optional<double> figure = part.rate;
  if (!figure && part.window_bytes > 0 && now > part.window_start)
    figure = static_cast<double>(part.window_bytes) / seconds(now - part.window_start);
  if (figure) {
    // The oldest figure is at the front and makes room for the new one.
    if (ended_rates_.size() == figures_kept) ended_rates_.erase(ended_rates_.begin());
    ended_rates_.push_back(*figure);
  }
  connections_.erase(id);
}

// Moves the bytes still owed to waiting_, or does nothing when none are left. Setting end to at
// afterwards keeps the same bytes from being both owed and waiting. asked_before lets an answer
// that reaches the range take it on without waiting for a new request.
void range_book::give_back(held_range& part, book_time not_before, int failures) {
  if (part.at >= part.end) return;
  waiting_[part.at] = {.end = part.end,
                       .failures = failures,
                       .retakes = part.retakes,
                       .not_before = not_before,
                       .asked_before = true};
  part.end = part.at;
}

// The caller must already have taken the range out of waiting_ or cut it from its holder, or two
// places would account for the same bytes. Failures and retakes travel with the range, not with
// the connection.
void range_book::start(std::vector<order>& orders, byte_range range, int failures, int retakes,
                       book_time now) {
  assert(range.from < range.end && "an empty or inverted range");
  const connection_id id = next_id_++;
  connections_[id] = {.now = state::asking,
                      .at = range.from,
                      .end = range.end,
                      .asked = range,
                      .failures = failures,
                      .retakes = retakes,
                      .since = now,
                      .window_start = now};
  orders.push_back({order::kind::start, id, range});
}

// The receiving connection furthest below the others, when it is below
// 1/slow_ratio of the median of their figures over a whole window and what
// it still owes would take it longer than a window.
std::optional<range_book::connection_id> range_book::slow_connection() const {
  std::optional<connection_id> slowest;
  double slowest_rate = 0;
  for (const auto& [id, part] : connections_) {
    if (part.now != state::receiving || !part.rate || part.retakes >= rules_.slow_retakes) continue;
    // What is left would arrive within one more window at this rate, so a new request is not worth
    // making.
    if (static_cast<double>(part.end - part.at) <= *part.rate * seconds(rules_.slow_window))
      continue;
    std::vector<double> others = ended_rates_;
    for (const auto& [other_id, other] : connections_)
      if (other_id != id && other.rate) others.push_back(*other.rate);
    // With slow_ratio 4 and a median of 800, a rate of 150 counts as slow (600 is below 800),
    // while 200 does not.
    if (others.empty() || *part.rate * rules_.slow_ratio >= median(std::move(others))) continue;
    if (!slowest || *part.rate < slowest_rate) {
      slowest = id;
      slowest_rate = *part.rate;
    }
  }
  return slowest;
}

// Paused connections are settled first: a join takes its range out of waiting_ before the loop
// below can hand it to a new connection, and a cancel frees a place that the same call can fill.
std::vector<range_book::order> range_book::decide(book_time now) {
  std::vector<order> orders;
  // The ids are collected beforehand because forget() erases from the map being walked.
  std::vector<connection_id> paused;
  for (const auto& [id, part] : connections_)
    if (part.now == state::paused) paused.push_back(id);
  for (const connection_id id : paused) {
    held_range& part = connections_.at(id);
    const next_step step = after_range(part);
    if (step == next_step::join) {
      join_after(part);
      part.now = state::receiving;
      // Time spent paused says nothing of its speed.
      part.window_start = now;
      part.window_bytes = 0;
      orders.push_back({order::kind::resume, id});
    } else if (step == next_step::done || now - part.since >= rules_.longest_pause) {
      // A paused connection owes nothing, so there is no range to give back before it is
      // forgotten.
      orders.push_back({order::kind::cancel, id});
      forget(id, now);
    }
  }
  // A connection that has gone silent gets no receive() call, so its window has to be closed here
  // before speeds are compared.
  for (auto& [id, part] : connections_)
    if (part.now == state::receiving) roll_window(part, now);

  while (free_connection()) {
    const auto due = std::find_if(waiting_.begin(), waiting_.end(),
                                  [&](const auto& each) { return each.second.not_before <= now; });
    if (due != waiting_.end()) {
      const byte_range range{due->first, due->second.end};
      const waiting_range was = due->second;
      waiting_.erase(due);
      start(orders, range, was.failures, was.retakes, now);
      continue;
    }
    held_range* largest = nullptr;
    for (auto& [id, part] : connections_)
      if (part.now != state::done && (!largest || part.end - part.at > largest->end - largest->at))
        largest = &part;
    // With smallest_range 100, a holder of [100, 301) keeps [100, 200) and the new connection asks
    // for [200, 301). The holder's asked range stays as it was, so its answer may run past the new
    // end; receive() stops it there.
    if (largest && (largest->end - largest->at) / 2 >= rules_.smallest_range) {
      const std::uint64_t middle = largest->at + (largest->end - largest->at) / 2;
      const byte_range taken{middle, largest->end};
      largest->end = middle;
      start(orders, taken, largest->failures, largest->retakes, now);
      continue;
    }
    if (const auto slow = slow_connection()) {
      held_range& part = connections_.at(*slow);
      // Counted before the range is given back, so the count goes with it. The next pass finds the
      // range due and starts a new connection for it, which has no rate yet and so cannot be taken
      // for slow in the same call.
      ++part.retakes;
      give_back(part, now, part.failures);
      orders.push_back({order::kind::cancel, *slow});
      forget(*slow, now);
      continue;
    }
    break;
  }
  return orders;
}

std::optional<book_time> range_book::wake_at() const {
  std::optional<book_time> wake;
  const auto earliest = [&](book_time at) {
    if (!wake || at < *wake) wake = at;
  };
  for (const auto& [id, part] : connections_) {
    if (part.now == state::paused) earliest(part.since + rules_.longest_pause);
    // Slow connections are replaced only while a place is free, so without one the end of a window
    // is no reason to wake.
    if (part.now == state::receiving && free_connection() && part.retakes < rules_.slow_retakes)
      earliest(part.window_start + rules_.slow_window);
  }
  if (free_connection())
    for (const auto& [from, range] : waiting_) earliest(range.not_before);
  return wake;
}

void range_book::answered(connection_id id, book_time now) {
  held_range& part = held(id);
  if (part.now != state::asking)
    throw std::logic_error("the range book's connection " + std::to_string(id) +
                           " was answered twice");
  part.now = state::receiving;
  // The window restarts here so that the time spent waiting for the answer does not count against
  // its speed.
  part.since = part.window_start = now;
}

range_book::portion range_book::receive(connection_id id, std::uint64_t available, book_time now) {
  held_range& part = held(id);
  if (part.now != state::receiving)
    throw std::logic_error("the range book's connection " + std::to_string(id) +
                           " received bytes it was not asked for");
  // An expired window is closed before the new bytes are counted; they belong to the next one.
  roll_window(part, now);
  portion taken{.offset = part.at};
  // One call can cross several ranges. With 50 bytes available, [0, 30) owed and a joinable [30,
  // 80) waiting, the first pass takes 30, the join moves the end to 80, and the second pass takes
  // the other 20.
  for (;;) {
    const std::uint64_t count = std::min(available - taken.length, part.end - part.at);
    if (count > 0) {
      cover(part.at, part.at + count);
      part.at += count;
      part.window_bytes += count;
      taken.length += count;
    }
    if (part.at < part.end) return taken;
    // The server's answer ends here too, so it cannot go on into a range after, whatever waits
    // there.
    if (part.end == part.asked.end) {
      part.now = state::done;
      taken.after = portion::then::finished;
      return taken;
    }
    switch (after_range(part)) {
      case next_step::join:
        join_after(part);
        continue;
      case next_step::wait:
        part.now = state::paused;
        part.since = now;
        taken.after = portion::then::paused;
        return taken;
      case next_step::done:
        part.now = state::done;
        taken.after = portion::then::stop;
        return taken;
    }
  }
}

void range_book::ended(connection_id id, ending how, book_time now, book_time retry_at) {
  const auto found = connections_.find(id);
  // decide() forgets a connection as it orders the cancel, so a later report of its end is
  // ignored, not treated as an error.
  if (found == connections_.end()) return;
  held_range& part = found->second;
  switch (how) {
    case ending::whole:
      give_back(part, now, part.failures);
      break;
    case ending::refused:
      // Others may take it on their way at once; a new request for it waits
      // what the refusal asked.
      give_back(part, std::max(now, retry_at), part.failures);
      // The refused connection is still counted in size(), hence the minus one. With 8 allowed and
      // 5 open, the allowance drops to 4, the number left open, and it does not fall below 1.
      allowed_ = std::max(1, std::min(allowed_ - 1, static_cast<int>(connections_.size()) - 1));
      break;
    case ending::ranges_refused:
      give_back(part, now, part.failures);
      allowed_ = 1;
      break;
    case ending::failed:
      give_back(part, retry_at, part.failures + 1);
      break;
  }
  forget(id, now);
}

// Touching ranges are merged as they are covered, so a complete stream is exactly one entry from 0
// to total_.
bool range_book::whole() const {
  return covered_.size() == 1 && covered_.begin()->first == 0 && covered_.begin()->second == total_;
}

bool range_book::stuck() const {
  return connections_.empty() && waiting_.empty() && !whole();
}

std::optional<range_book::connection_view> range_book::connection(connection_id id) const {
  const auto found = connections_.find(id);
  if (found == connections_.end()) return std::nullopt;
  const held_range& part = found->second;
  return connection_view{id, part.now, {part.at, part.end}, part.asked, part.failures};
}

std::vector<range_book::connection_view> range_book::connections() const {
  std::vector<connection_view> views;
  for (const auto& [id, part] : connections_)
    views.push_back({id, part.now, {part.at, part.end}, part.asked, part.failures});
  return views;
}

std::vector<range_book::waiting_view> range_book::waiting() const {
  std::vector<waiting_view> views;
  for (const auto& [from, range] : waiting_)
    views.push_back({{from, range.end}, range.failures, range.not_before});
  return views;
}

std::vector<byte_range> range_book::covered() const {
  std::vector<byte_range> ranges;
  for (const auto& [from, end] : covered_) ranges.push_back({from, end});
  return ranges;
}

}  // namespace kavrel
