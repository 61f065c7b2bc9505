#include "net/stream_parts.h"

#include <algorithm>

#include "net/error.h"

namespace kavrel {

using clock_type = std::chrono::steady_clock;

// One connection of the stream, holding one range.
class stream_parts::connection final : public try_receiver {
 public:
  connection(stream_parts& owner, piece& part, bool first)
      : owner_(owner),
        held_(&part),
        asked_first_(part.next),
        asked_end_(first ? owner.of_.total : part.end),
        answered_(first) {}

  try_verdict on_answer(long status, const response_headers& headers) override {
    if (!held_) return try_stop{try_outcome::other, "its range was taken over"};
    status_ = status;
    if (status != 206) return try_stop{try_outcome::answered, answered_with(status)};
    const auto length = headers.find("content-length");
    std::optional<std::string> mismatch =
        length ? std::nullopt
               : std::optional<std::string>(answered_with(206) + " without a content-length");
    if (!mismatch) {
      try {
        mismatch =
            part_mismatch(headers, announced_length(owner_.of_.url, headers, status),
                          owner_.of_.version, asked_first_, asked_end_ - 1, owner_.of_.total);
      } catch (const request_error& error) {
        mismatch = error.what();
      }
    }
    if (mismatch) {
      owner_.restart_ = try_report{{try_outcome::resume_mismatch, status}, *mismatch};
      return try_stop{try_outcome::resume_mismatch, *mismatch};
    }
    answered_ = true;
    // A connection held before this range may now be done.
    owner_.tries_.interrupt();
    return std::nullopt;
  }

  try_verdict on_body(std::string_view bytes) override {
    holding_ = false;
    // The bytes held back before come again first.
    const std::size_t again =
        static_cast<std::size_t>(std::min<std::uint64_t>(skip_, bytes.size()));
    bytes.remove_prefix(again);
    skip_ -= again;
    std::uint64_t consumed = again;
    while (!bytes.empty()) {
      if (!held_) return try_stop{try_outcome::other, "its range was taken over"};
      const std::uint64_t room = held_->end - held_->next;
      const std::string_view mine =
          bytes.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(room, bytes.size())));
      owner_.write(held_->next, mine);
      held_->next += mine.size();
      bytes.remove_prefix(mine.size());
      consumed += mine.size();
      if (held_->next < held_->end) continue;
      const std::uint64_t at = held_->end;
      if (at < asked_end_ && owner_.join_next(*held_)) continue;
      if (at < asked_end_ && owner_.next_undecided(*held_)) {
        // Held at the end of its range until the range after is answered
        // or refused: libcurl hands these bytes over again, whole.
        skip_ = consumed;
        holding_ = true;
        return try_stop{try_outcome::held, "waiting for the range after"};
      }
      owner_.remove(*held_);
      held_ = nullptr;
      finished_ = true;
      // The answer goes on past the range: its connection is closed rather
      // than read to its end.
      if (at < asked_end_) return try_stop{try_outcome::answered, "its range is done"};
    }
    return std::nullopt;
  }

  try_verdict on_end() override {
    if (held_ && held_->next < held_->end)
      return try_stop{try_outcome::short_body, "ended at byte " + std::to_string(held_->next) +
                                                   " of the bytes " + std::to_string(asked_first_) +
                                                   "-" + std::to_string(asked_end_ - 1) +
                                                   " asked for"};
    return std::nullopt;
  }

  // Held at the end of its range, the range after is being fetched: done.
  void finish() {
    owner_.remove(*held_);
    held_ = nullptr;
    finished_ = true;
    holding_ = false;
    dropped_ = true;  // ended by the stream, not by the server
  }

  bool holding() const { return holding_; }

  piece* held() const { return held_; }
  bool answered() const { return answered_; }
  bool finished() const { return finished_; }
  bool dropped() const { return dropped_; }
  long status() const { return status_; }
  std::uint64_t asked_first() const { return asked_first_; }
  std::uint64_t asked_end() const { return asked_end_; }

 private:
  stream_parts& owner_;
  piece* held_;
  std::uint64_t asked_first_, asked_end_;  // the bytes [first, end) asked for
  bool answered_;                          // its answer was accepted as a part of the stream
  bool finished_ = false;                  // its range is whole
  bool dropped_ = false;                   // its range went to another before it answered
  bool holding_ = false;                   // paused at the end of its range
  std::uint64_t skip_ = 0;                 // bytes to pass over when libcurl hands them over again
  long status_ = 0;
};

bool stream_parts::worth_it(const transfer_limits& limits, std::uint64_t total,
                            const response_headers& headers, const stream_version& version) {
  return limits.connections_per_stream > 1 && limits.smallest_range > 0 &&
         total / 2 >= limits.smallest_range && serves_ranges(headers) && version.resumable() &&
         !version.if_range().empty();
}

stream_parts::stream_parts(const stream& of, running_tries& tries, running_tries::try_id first)
    : of_(of), tries_(tries) {
  const std::uint64_t count =
      std::min<std::uint64_t>(static_cast<std::uint64_t>(of_.limits.connections_per_stream),
                              std::max<std::uint64_t>(1, of_.total / of_.limits.smallest_range));
  allowed_ = static_cast<int>(count);
  const std::uint64_t size = of_.total / count;
  for (std::uint64_t i = 0; i < count; ++i)
    pieces_.push_back({.next = i * size, .end = i + 1 == count ? of_.total : (i + 1) * size});
  auto made = std::make_unique<connection>(*this, pieces_.front(), true);
  first_ = made.get();
  pieces_.front().holder = first_;
  pieces_.front().asked = true;
  connections_.emplace(first, std::move(made));
  // The other ranges are asked for once the first answer's call is over.
  tries_.interrupt();
}

stream_parts::~stream_parts() = default;

try_verdict stream_parts::first_body(std::string_view bytes) {
  return first_->on_body(bytes);
}
try_verdict stream_parts::first_end() {
  return first_->on_end();
}

void stream_parts::write(std::uint64_t offset, std::string_view bytes) {
  received_ += bytes.size();
  of_.sink.write(offset, bytes, received_);
}

stream_parts::piece* stream_parts::piece_after(const piece& before) {
  for (piece& part : pieces_)
    if (&part != &before && part.next == before.end) return &part;
  return nullptr;
}

void stream_parts::remove(piece& part) {
  pieces_.remove_if([&](const piece& each) { return &each == &part; });
}

bool stream_parts::join_next(piece& part) {
  piece* next = piece_after(part);
  if (!next || next->holder || !next->asked) return false;
  part.end = next->end;
  remove(*next);
  return true;
}

bool stream_parts::next_undecided(const piece& part) {
  const piece* next = piece_after(part);
  return next && (!next->asked || (next->holder && !next->holder->answered()));
}

void stream_parts::settle_held() {
  for (auto& [id, each] : connections_) {
    if (!each->holding() || !each->held()) continue;
    piece& part = *each->held();
    // A range no connection is free to ask for goes on with this one.
    if (piece* next = piece_after(part);
        next && !next->asked && static_cast<int>(tries_.running()) >= allowed_)
      next->asked = true;
    if (next_undecided(part)) continue;
    if (join_next(part)) {
      tries_.resume(id);
    } else {
      each->finish();  // cancelled by drop_cancelled
    }
  }
}

void stream_parts::drop_cancelled() {
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (it->second->dropped()) {
      tries_.cancel(it->first);
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

stream_parts::piece* stream_parts::waiting_piece() {
  const auto now = clock_type::now();
  for (piece& part : pieces_)
    if (!part.holder && part.not_before <= now) return &part;
  return nullptr;
}

// Half of the largest range left, when that half is worth a connection.
stream_parts::piece* stream_parts::steal() {
  piece* largest = nullptr;
  for (piece& part : pieces_)
    if (part.holder && (!largest || part.end - part.next > largest->end - largest->next))
      largest = &part;
  if (!largest || (largest->end - largest->next) / 2 < of_.limits.smallest_range) return nullptr;
  const std::uint64_t middle = largest->next + (largest->end - largest->next) / 2;
  const auto after = std::find_if(pieces_.begin(), pieces_.end(),
                                  [&](const piece& part) { return &part == largest; });
  const auto taken = pieces_.insert(std::next(after), piece{.next = middle, .end = largest->end});
  largest->end = middle;
  return &*taken;
}

void stream_parts::start(piece& part) {
  auto made = std::make_unique<connection>(*this, part, false);
  part.holder = made.get();
  part.asked = true;
  const try_request request{.range_from = part.next,
                            .range_to = part.end - 1,
                            .if_range = of_.version.if_range(),
                            .identity = true,
                            .http1 = true};
  const auto id = tries_.start(of_.url, of_.headers, of_.limits, request, *made);
  connections_.emplace(id, std::move(made));
}

void stream_parts::fill() {
  while (static_cast<int>(tries_.running()) < allowed_) {
    piece* part = waiting_piece();
    if (!part) part = steal();
    if (!part) return;
    start(*part);
  }
}

std::optional<clock_type::time_point> stream_parts::next_due() const {
  std::optional<clock_type::time_point> due;
  for (const piece& part : pieces_)
    if (!part.holder && (!due || part.not_before < *due)) due = part.not_before;
  return due;
}

// What one ended connection means for the stream; a report when it ends the run.
std::optional<try_report> stream_parts::ended(running_tries::try_id id, const try_report& report) {
  const auto found = connections_.find(id);
  if (found == connections_.end()) return std::nullopt;
  const std::unique_ptr<connection> done = std::move(found->second);
  connections_.erase(found);
  if (done.get() == first_) first_ = nullptr;
  if (restart_) return restart_;
  piece* part = done->held();
  if (done->dropped() || done->finished() || !part) return std::nullopt;
  part->holder = nullptr;
  part->not_before = clock_type::now();
  const long status = done->status();
  if (!done->answered()) {
    // A server that answers a range with the whole body serves no ranges.
    if (status == 200) allowed_ = 1;
    // Refused before it began: the others take its range over.
    if (tries_.running() > 0) {
      allowed_ = std::max(1, std::min(allowed_ - 1, static_cast<int>(tries_.running())));
      return std::nullopt;
    }
    // The only connection left cannot be given a range at all: the stream
    // starts over on one connection.
    if (status == 200 || status == 206 || status == 416)
      return try_report{{try_outcome::resume_mismatch, status},
                        answered_with(status) + " where bytes " + std::to_string(part->next) + "-" +
                            std::to_string(part->end - 1) + " of " + std::to_string(of_.total) +
                            " were asked for"};
  }
  ++part->failures;
  const retry_decision decision = retrycheck(report.end, part->failures < of_.limits.attempts);
  if (decision.what == retry_decision::verdict::give_up)
    throw gave_up(of_.url, of_.limits, decision, report);
  // Refused for good: the stream ends refused, keeping what came.
  if (decision.what == retry_decision::verdict::done) return report;
  const auto pause =
      back_off_wait(of_.limits.retry_schedule(), part->failures, asked_wait(report.end));
  if (of_.on_retry)
    of_.on_retry(notice_of(of_.url, of_.limits, decision, report, part->failures, pause));
  part->not_before = clock_type::now() + pause;
  return std::nullopt;
}

try_report stream_parts::run(const std::optional<running_tries::ended>& first_ended) {
  if (first_ended)
    if (auto report = ended(first_ended->id, first_ended->report)) return *report;
  for (;;) {
    settle_held();
    drop_cancelled();
    if (restart_) return *restart_;
    fill();
    if (pieces_.empty() && tries_.running() == 0) {
      if (received_ != of_.total)
        return {{try_outcome::short_body, 200},
                "ended after " + std::to_string(received_) + " of " + std::to_string(of_.total) +
                    " bytes"};
      return {{try_outcome::answered, 200}, answered_with(200)};
    }
    if (tries_.running() == 0) {
      // Every range left waits out its pause: so does the stream.
      if (const auto due = next_due()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - clock_type::now());
        if (left.count() > 0) of_.limits.sleep(left);
        for (piece& part : pieces_) part.not_before = std::min(part.not_before, clock_type::now());
      }
      continue;
    }
    // A range that waits out its pause is started when its time comes, if a
    // connection is free for it by then.
    const bool free = static_cast<int>(tries_.running()) < allowed_;
    const auto done = tries_.next_ended(free ? next_due() : std::nullopt);
    if (!done) continue;
    if (auto report = ended(done->id, done->report)) {
      drop_cancelled();
      return *report;
    }
  }
}

}  // namespace kavrel
