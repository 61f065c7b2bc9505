#include "job/console.h"

#include <algorithm>
#include <utility>

#include "job/progress.h"
#include "platform/platform.h"

namespace kavrel {

console::console(std::FILE* out, mode chosen, std::chrono::milliseconds flush_interval,
                 clock_reader now)
    : out_(out), mode_(chosen), flush_interval_(flush_interval), now_(std::move(now)) {}

void console::write(std::string_view text) {
  write_waiting_update();
  if (!text.empty()) line_open_ = text.back() != '\n';
  buffer_.append(text);
  if (text.find('\n') != std::string_view::npos || buffer_.size() >= buffer_limit) flush();
}

void console::write_progress(std::uint64_t received, std::uint64_t announced) {
  line_open_ = true;
  if (mode_ == mode::newest_update) {
    update_waiting_ = true;
    waiting_received_ = received;
    waiting_announced_ = announced;
  } else {
    texts_.append(buffer_, received, announced);
    if (buffer_.size() >= buffer_limit) {
      flush();
      return;
    }
  }
  count_update();
}

void console::count_update() {
  if (++updates_since_clock_read_ < updates_per_clock_read_) return;
  // Reading the clock costs more than an update. Read it about once a
  // millisecond: at full speed that is once in many updates, on a slow
  // stream at every one, so the timer is kept at any speed. The gap between
  // reads shrinks at once when updates slow down and at most doubles when
  // they speed up, so a fresh console does not take its first quick updates
  // for the pace of the stream.
  const auto now = now_();
  const std::int64_t since = std::chrono::nanoseconds(now - last_clock_read_).count();
  constexpr std::int64_t one_millisecond = 1'000'000;
  const std::int64_t pace =
      since <= 0 ? max_updates_per_clock_read : updates_since_clock_read_ * one_millisecond / since;
  updates_per_clock_read_ = static_cast<unsigned>(std::clamp<std::int64_t>(
      std::min<std::int64_t>(pace, 2 * updates_per_clock_read_), 1, max_updates_per_clock_read));
  updates_since_clock_read_ = 0;
  last_clock_read_ = now;
  if (now - last_flush_ >= flush_interval_) flush();
}

void console::write_waiting_update() {
  if (!update_waiting_) return;
  append_progress(buffer_, waiting_received_, waiting_announced_);
  update_waiting_ = false;
}

void console::flush() {
  write_waiting_update();
  if (!buffer_.empty()) {
    std::fwrite(buffer_.data(), 1, buffer_.size(), out_);
    buffer_.clear();
  }
  std::fflush(out_);
  last_flush_ = now_();
}

console::mode mode_for(std::FILE* stream) {
  return platform::is_terminal(stream) ? console::mode::newest_update : console::mode::every_update;
}

}  // namespace kavrel
