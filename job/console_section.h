#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel {

class console;

// One stream's part of the console. Live, it writes through at once.
// Holding (a stream fetched while another's section is on screen), it keeps
// what it is given until release(): then it all comes out in its order and
// the section is live from then on, so that a section held and released
// writes what it would have written live. Progress updates are kept as the
// console shows them: every one where it writes every one (as runs of
// evenly spaced updates, which is what a stream makes), else only the
// newest before each line. What it holds is bounded: past held_items,
// progress updates but the newest before each line are let go (the number
// of updates already depends on how the bytes come), and past held_limit
// bytes of lines the section goes live early rather than lose a line.
class console_section {
 public:
  enum class state { live, holding };

  // Far more than a stream's size, retry and backup lines come to.
  static constexpr std::size_t held_limit = 64 * 1024;
  static constexpr std::size_t held_items = 4096;

  console_section(console& out, state starts);

  // As console::write and console::write_progress.
  void write(std::string_view text);
  void write_progress(std::uint64_t received, std::uint64_t announced);
  // Ends the line the console is on, unless it is already ended: decided
  // when the console is reached, since a held section cannot know what
  // the console will show before it.
  void end_line();
  void flush();

  // Shows what was held, and goes live.
  void release();
  bool holding() const { return state_ == state::holding; }

 private:
  // Progress updates received, received + step, ... (count of them) of
  // `announced`; or a line, or the end of one.
  struct held {
    enum class kind { progress, text, end_line };
    kind what;
    std::string text{};
    std::uint64_t received = 0, step = 0, count = 0, announced = 0;
  };

  void hold(held item);

  console& out_;
  state state_;
  std::vector<held> held_;
  std::size_t held_bytes_ = 0;
  bool newest_only_;  // progress updates: only the newest before each line
};

}  // namespace kavrel
