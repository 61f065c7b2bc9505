#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

namespace kavrel {

// Buffered console output. Text that ends a line is flushed at once; progress
// updates are flushed on a short timer, so the bar looks live without one
// system call per update.
class console {
 public:
  explicit console(std::FILE* out) : out_(out) {}
  ~console() { flush(); }
  console(const console&) = delete;
  console& operator=(const console&) = delete;

  // Writes text; flushes if it holds a line feed.
  void write(std::string_view text);
  // Writes a progress update: buffered, flushed when due.
  void write_progress(std::string_view text);
  void flush();
  // Whether the last text written left its line unfinished, as a progress
  // update does: whoever writes a line of their own elsewhere (an error
  // report on standard error) ends it first, and only then.
  bool line_open() const { return line_open_; }

 private:
  static constexpr std::size_t buffer_limit = 64 * 1024;
  static constexpr auto flush_interval = std::chrono::milliseconds(100);

  std::FILE* out_;
  std::string buffer_;
  std::chrono::steady_clock::time_point last_flush_ = std::chrono::steady_clock::now();
  unsigned updates_since_clock_check_ = 0;
  bool line_open_ = false;
};

// The program's standard output.
console& standard_output();

}  // namespace kavrel
