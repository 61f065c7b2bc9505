#include "job/console.h"

namespace kavrel {

void console::write(std::string_view text) {
  if (!text.empty()) line_open_ = text.back() != '\n';
  buffer_.append(text);
  if (text.find('\n') != std::string_view::npos || buffer_.size() >= buffer_limit) flush();
}

void console::write_progress(std::string_view text) {
  if (!text.empty()) line_open_ = text.back() != '\n';
  buffer_.append(text);
  if (buffer_.size() >= buffer_limit) {
    flush();
    return;
  }
  // Reading the clock costs more than appending; look at it now and then.
  if (++updates_since_clock_check_ < 32) return;
  updates_since_clock_check_ = 0;
  if (std::chrono::steady_clock::now() - last_flush_ >= flush_interval) flush();
}

void console::flush() {
  if (!buffer_.empty()) {
    std::fwrite(buffer_.data(), 1, buffer_.size(), out_);
    buffer_.clear();
  }
  std::fflush(out_);
  last_flush_ = std::chrono::steady_clock::now();
  updates_since_clock_check_ = 0;
}

console& standard_output() {
  static console out(stdout);
  return out;
}

}  // namespace kavrel
