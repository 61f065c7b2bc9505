/*
 * Passes output straight to the shared console while live; while holding, stores it as an ordered
 * list that release() plays back. Storing goes through hold(), which bounds the list and may
 * itself call release(), so a write can turn the section live. Nothing here turns a live section
 * back to holding.
 */
#include "job/console_section.h"

#include <utility>

#include "job/console.h"

namespace kavrel {

console_section::console_section(console& out, state starts)
    : out_(out), state_(starts), newest_only_(!out.keeps_every_update()) {}

void console_section::write(std::string_view text) {
  if (state_ == state::live) {
    out_.write(text);
    return;
  }
  hold({.what = held::kind::text, .text = std::string(text)});
}

void console_section::write_progress(std::uint64_t received, std::uint64_t announced) {
  if (state_ == state::live) {
    out_.write_progress(received, announced);
    return;
  }
  if (!held_.empty() && held_.back().what == held::kind::progress) {
    held& last = held_.back();
    if (newest_only_) {
      last = {.what = held::kind::progress, .received = received, .count = 1, .announced = announced};
      return;
    }
    // Updates 100, 200, 300 of 1000 become one item: 200 sets step to 100, and 300 matches 100 +
    // 100 * 2, giving count 3. A repeated or smaller value starts a new item, which also keeps the
    // subtraction below from wrapping.
    const bool follows = last.announced == announced && received > last.received &&
                         (last.count == 1 || received == last.received + last.step * last.count);
    if (follows) {
      if (last.count == 1) last.step = received - last.received;
      ++last.count;
      return;
    }
  }
  hold({.what = held::kind::progress, .received = received, .count = 1, .announced = announced});
}

void console_section::end_line() {
  if (state_ == state::live) {
    if (out_.line_open()) out_.write("\n");
    return;
  }
  hold({.what = held::kind::end_line});
}

void console_section::flush() {
  if (state_ == state::live) out_.flush();
}

void console_section::hold(held item) {
  held_bytes_ += item.text.size();
  held_.push_back(std::move(item));
  if (held_.size() > held_items && !newest_only_) {
    // Each run of updates before a line gives way to its newest.
    std::vector<held> thinned;
    for (held& each : held_) {
      if (each.what == held::kind::progress) {
        // A run's newest value is its last: 100 with step 100 and count 3 becomes 300.
        each.received += each.step * (each.count - 1);
        each.count = 1;
        if (!thinned.empty() && thinned.back().what == held::kind::progress) {
          thinned.back() = std::move(each);
          continue;
        }
      }
      thinned.push_back(std::move(each));
    }
    held_ = std::move(thinned);
    newest_only_ = true;
  }
  // The new item is already in the list, so an early release writes it too.
  if (held_bytes_ > held_limit || held_.size() > held_items) release();
}

void console_section::release() {
  if (state_ == state::live) return;
  // Must come before the loop: end_line() below would otherwise append to held_ while it is being
  // iterated.
  state_ = state::live;
  for (const held& each : held_) {
    switch (each.what) {
      case held::kind::progress:
        for (std::uint64_t i = 0; i < each.count; ++i)
          out_.write_progress(each.received + i * each.step, each.announced);
        break;
      case held::kind::text:
        out_.write(each.text);
        break;
      case held::kind::end_line:
        end_line();
        break;
    }
  }
  held_.clear();
  held_.shrink_to_fit();
  held_bytes_ = 0;
}

}  // namespace kavrel
