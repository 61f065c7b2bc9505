#include "net/stream_parts.h"

#include <algorithm>
#include <cassert>

#include "net/back_off.h"
#include "net/error.h"

namespace kavrel {

namespace {

range_book_rules rules_of(const transfer_limits& limits) {
  return {.connections = limits.connections_per_stream,
          .smallest_range = limits.smallest_range,
          .longest_pause = limits.longest_pause,
          .slow_window = limits.slow_range_window,
          .slow_ratio = limits.slow_range_ratio,
          .slow_retakes = limits.slow_range_retakes};
}

std::string bytes_asked(const byte_range& asked, std::uint64_t total) {
  return "bytes " + std::to_string(asked.from) + "-" + std::to_string(asked.end - 1) + " of " +
         std::to_string(total);
}

}  // namespace

// One connection of the stream: one try, named in the book.
class stream_parts::connection final : public try_receiver {
 public:
  connection(stream_parts& owner, range_book::connection_id id) : owner_(owner), id_(id) {}

  try_verdict on_answer(long status, const response_headers& headers) override {
    status_ = status;
    if (status != 206) return try_stop{try_outcome::answered, answered_with(status)};
    const byte_range asked = owner_.book_.connection(id_)->asked;
    std::optional<std::string> mismatch;
    if (!headers.find("content-length")) {
      mismatch = answered_with(206) + " without a content-length";
    } else {
      try {
        mismatch = part_mismatch(headers, announced_length(owner_.of_.url, headers, status),
                                 owner_.of_.version, asked.from, asked.end - 1, owner_.of_.total);
      } catch (const request_error& error) {
        mismatch = error.what();
      }
    }
    if (mismatch) {
      owner_.restart_ = try_report{{try_outcome::resume_mismatch, status}, *mismatch};
      return try_stop{try_outcome::resume_mismatch, *mismatch};
    }
    owner_.book_.answered(id_, owner_.clock_.now());
    // A connection paused before this range may now be done.
    owner_.tries_.interrupt();
    return std::nullopt;
  }

  try_verdict on_body(std::string_view bytes) override {
    // The bytes taken before a pause come again first.
    const auto again = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, bytes.size()));
    bytes.remove_prefix(again);
    skip_ -= again;
    std::uint64_t consumed = again;
    while (!bytes.empty()) {
      const auto view = owner_.book_.connection(id_);
      if (view->now != range_book::state::receiving)
        return try_stop{try_outcome::answered, "its range is done"};
      const range_book::portion taken =
          owner_.book_.receive(id_, bytes.size(), owner_.clock_.now());
      owner_.write(taken.offset, bytes.substr(0, static_cast<std::size_t>(taken.length)));
      bytes.remove_prefix(static_cast<std::size_t>(taken.length));
      consumed += taken.length;
      using then = range_book::portion::then;
      if (taken.after == then::stop) {
        // The answer goes on past the range: its connection is closed
        // rather than read to its end.
        return try_stop{try_outcome::answered, "its range is done"};
      }
      if (taken.after == then::paused) {
        // libcurl hands these bytes over again, whole, once resumed.
        skip_ = consumed;
        owner_.tries_.interrupt();
        return try_stop{try_outcome::held, "waiting for the range after"};
      }
    }
    return std::nullopt;
  }

  try_verdict on_end() override {
    const auto view = owner_.book_.connection(id_);
    if (view && view->owed.size() > 0)
      return try_stop{try_outcome::short_body,
                      "ended at byte " + std::to_string(view->owed.from) + " of the " +
                          bytes_asked(view->asked, owner_.of_.total) + " asked for"};
    return std::nullopt;
  }

  range_book::connection_id id() const { return id_; }
  long status() const { return status_; }

 private:
  stream_parts& owner_;
  range_book::connection_id id_;
  long status_ = 0;
  std::uint64_t skip_ = 0;  // bytes to pass over when libcurl hands them over again
};

bool stream_parts::worth_it(const transfer_limits& limits, std::uint64_t total,
                            const response_headers& headers, const stream_version& version) {
  return limits.connections_per_stream > 1 && limits.smallest_range > 0 &&
         total / 2 >= limits.smallest_range && serves_ranges(headers) && version.resumable() &&
         !version.if_range().empty();
}

stream_parts::stream_parts(const stream& of, try_runner& tries, try_runner::try_id first,
                           stream_clock& clock)
    : of_(of), tries_(tries), clock_(clock), book_(of.total, rules_of(of.limits), clock.now()) {
  auto made = std::make_unique<connection>(*this, range_book::first_connection);
  first_ = made.get();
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
  if (bytes.empty()) return;
  progress_ += bytes.size();
  of_.sink.write(offset, bytes, progress_);
}

try_runner::try_id stream_parts::try_of(range_book::connection_id id) const {
  const auto found = std::find_if(connections_.begin(), connections_.end(),
                                  [&](const auto& each) { return each.second->id() == id; });
  return found == connections_.end() ? 0 : found->first;
}

void stream_parts::start(const range_book::order& order) {
  // The book never makes one; a request for one would be answered 416, or
  // with the whole stream.
  assert(order.asked.from < order.asked.end && "an empty or inverted range asked");
  auto made = std::make_unique<connection>(*this, order.connection);
  const try_request request{.range_from = order.asked.from,
                            .range_to = order.asked.end - 1,
                            .if_range = of_.version.if_range(),
                            .identity = true,
                            .http1 = true};
  const auto id = tries_.start(of_.url, of_.headers, of_.limits, request, *made);
  connections_.emplace(id, std::move(made));
}

void stream_parts::cancel_all() {
  for (const auto& [id, each] : connections_) tries_.cancel(id);
  connections_.clear();
  first_ = nullptr;
}

std::optional<try_report> stream_parts::advance() {
  if (restart_) return restart_;
  if (book_.whole()) {
    // What is left are connections whose ranges are whole.
    cancel_all();
    return try_report{{try_outcome::answered, 200}, answered_with(200)};
  }
  if (book_.stuck())
    return try_report{{try_outcome::resume_mismatch, 200},
                      "not every byte of the stream arrived, and none is left to ask for"};
  for (const range_book::order& order : book_.decide(clock_.now())) {
    switch (order.what) {
      case range_book::order::kind::start:
        start(order);
        break;
      case range_book::order::kind::resume:
        tries_.resume(try_of(order.connection));
        break;
      case range_book::order::kind::cancel: {
        const auto found = connections_.find(try_of(order.connection));
        if (found == connections_.end()) break;
        tries_.cancel(found->first);
        if (found->second.get() == first_) first_ = nullptr;
        connections_.erase(found);
        break;
      }
    }
  }
  return std::nullopt;
}

// What one ended connection means for the stream; a report when it ends the run.
std::optional<try_report> stream_parts::ended(try_runner::try_id id, const try_report& report) {
  const auto found = connections_.find(id);
  if (found == connections_.end()) return std::nullopt;
  const std::unique_ptr<connection> done = std::move(found->second);
  connections_.erase(found);
  if (done.get() == first_) first_ = nullptr;
  if (restart_) return restart_;
  const auto view = book_.connection(done->id());
  if (!view) return std::nullopt;
  const auto now = clock_.now();
  // Its range is whole: however its answer ended, nothing is owed.
  if (view->owed.size() == 0) {
    book_.ended(done->id(), range_book::ending::whole, now);
    return std::nullopt;
  }
  const long status = done->status();
  if (view->now == range_book::state::asking) {
    // Refused before it began: the others take its range over; a server
    // that answers a range with the whole body serves no ranges.
    if (book_.running() > 1) {
      const auto asked = asked_wait(report.end);
      book_.ended(done->id(),
                  status == 200 ? range_book::ending::ranges_refused : range_book::ending::refused,
                  now,
                  now + std::min(asked.value_or(std::chrono::milliseconds(0)),
                                 of_.limits.longest_retry_after));
      return std::nullopt;
    }
    // The only connection left cannot be given a range at all: the stream
    // starts over on one connection.
    if (status == 200 || status == 206 || status == 416)
      return try_report{{try_outcome::resume_mismatch, status},
                        answered_with(status) + " where " + bytes_asked(view->asked, of_.total) +
                            " were asked for"};
  }
  const int failures = view->failures + 1;
  const retry_decision decision = retrycheck(report.end, failures < of_.limits.attempts);
  if (decision.what == retry_decision::verdict::give_up)
    throw gave_up(of_.url, of_.limits, decision, report);
  // Refused for good: the stream ends refused, keeping what came.
  if (decision.what == retry_decision::verdict::done) return report;
  const auto pause = back_off_wait(of_.limits.retry_schedule(), failures, asked_wait(report.end));
  if (of_.on_retry) of_.on_retry(notice_of(of_.url, of_.limits, decision, report, failures, pause));
  book_.ended(done->id(), range_book::ending::failed, now, now + pause);
  return std::nullopt;
}

}  // namespace kavrel
