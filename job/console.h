#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "job/progress.h"

namespace kavrel {

// Buffered console output. Text that ends a line is flushed at once; progress
// updates are flushed on a short timer, so the bar looks live without one
// system call per update.
class console {
 public:
  // What becomes of the progress updates that arrive between two flushes.
  enum class mode {
    // All are written, byte for byte: a file or a pipe keeps the whole
    // sequence for whoever reads it later.
    every_update,
    // Only the newest is written. A terminal parses and draws every byte it
    // gets, and an update that the next one overwrites before the screen
    // changes is work nobody sees; at full speed it cost more than the
    // download itself.
    newest_update,
  };

  static constexpr std::chrono::milliseconds default_flush_interval{100};

  using clock = std::chrono::steady_clock;
  // Where the console reads the time for its flush timer: the steady clock,
  // or in tests a clock that moves as the test says.
  using clock_reader = std::function<clock::time_point()>;

  explicit console(std::FILE* out, mode chosen = mode::every_update,
                   std::chrono::milliseconds flush_interval = default_flush_interval,
                   clock_reader now = clock::now);
  ~console() { flush(); }
  console(const console&) = delete;
  console& operator=(const console&) = delete;

  // Writes text; flushes if it holds a line feed. A progress update still
  // waiting to be shown goes out first, so the line it ends shows where its
  // stream got to.
  void write(std::string_view text);
  // A progress update of `received` out of `announced` bytes: a carriage
  // return, the bar and the percentage. Buffered, flushed when due.
  void write_progress(std::uint64_t received, std::uint64_t announced);
  void flush();
  // Whether the last text written left its line unfinished, as a progress
  // update does: whoever writes a line of their own elsewhere (an error
  // report on standard error) ends it first, and only then.
  bool line_open() const { return line_open_; }
  // Whether every progress update is written (every_update).
  bool keeps_every_update() const { return mode_ == mode::every_update; }

 private:
  static constexpr std::size_t buffer_limit = 64 * 1024;
  static constexpr unsigned max_updates_per_clock_read = 32;

  void write_waiting_update();
  void count_update();

  std::FILE* out_;
  mode mode_;
  std::chrono::nanoseconds flush_interval_;
  clock_reader now_;
  std::string buffer_;
  progress_texts texts_;
  // newest_update: the update that the next flush writes, unless a newer one
  // comes first. Kept as numbers: only the updates that are written are ever
  // formatted.
  bool update_waiting_ = false;
  std::uint64_t waiting_received_ = 0, waiting_announced_ = 0;

  clock::time_point last_flush_ = now_();
  clock::time_point last_clock_read_ = last_flush_;
  unsigned updates_since_clock_read_ = 0;
  unsigned updates_per_clock_read_ = 1;
  bool line_open_ = false;
};

// How a console on `stream` treats progress updates: newest_update where a
// person watches it (a terminal, a console window), every_update elsewhere.
// The program's main makes its one console over standard output with it.
console::mode mode_for(std::FILE* stream);

}  // namespace kavrel
