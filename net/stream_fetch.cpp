#include "net/stream_fetch.h"

#include "net/stream_parts.h"

namespace kavrel {

stream_fetch::stream_fetch(const std::string& url, const header_list& headers,
                           stream_sink& sink, const transfer_limits& limits,
                           const retry_listener& on_retry, try_runner& tries,
                           stream_clock& clock)
    : url_(url),
      headers_(headers),
      sink_(sink),
      limits_(limits),
      on_retry_(on_retry),
      tries_(tries),
      clock_(clock) {}

stream_fetch::~stream_fetch() = default;

void stream_fetch::start() {
  require_web_scheme(url_);
  start_try();
}

// Where the next try starts: the bytes the sink holds, unless the body is
// encoded, whose ranges would count encoded bytes, or its version could
// never be shown to continue.
try_request stream_fetch::next_request() const {
  if (!begun_ || encoded_ || starting_over_ || received_ == 0 || !version_.resumable())
    return {.http1 = true};
  return {.range_from = received_, .if_range = version_.if_range(), .http1 = true};
}

// One try: the stream from where it stands, on one connection, and on
// more once its first answer shows it may.
void stream_fetch::start_try() {
  pause_until_.reset();
  pause_untouched_ = false;
  ++number_;
  tries_left_ = tries_left_after(limits_, number_);
  const try_request request = next_request();
  asked_from_ = request.range_from;
  decoder_.reset();
  first_ = tries_.start(url_, headers_, limits_, request, *this);
}

bool stream_fetch::owns(try_runner::try_id id) const {
  return (first_ != 0 && id == first_) || (parts_ && parts_->owns(id));
}

void stream_fetch::ended(try_runner::try_id id, const try_report& report,
                         const std::exception_ptr& failure) {
  if (failure) std::rethrow_exception(failure);
  if (parts_ && parts_->owns(id)) {
    if (const auto done = parts_->ended(id, report)) parts_done(*done);
    return;
  }
  if (id != first_) return;
  first_ = 0;
  try_done(report);
}

void stream_fetch::advance() {
  if (outcome_) return;
  if (parts_) {
    if (const auto done = parts_->advance()) parts_done(*done);
    return;
  }
  if (pause_until_ && clock_.now() >= *pause_until_) start_try();
}

std::optional<stream_clock::time_point> stream_fetch::wake_at() const {
  if (parts_) return parts_->wake_at();
  return pause_until_;
}

void stream_fetch::cancel() {
  if (parts_) {
    parts_->cancel_all();
    parts_.reset();
  }
  if (first_ != 0) tries_.cancel(first_);
  first_ = 0;
  pause_until_.reset();
}

std::size_t stream_fetch::connections() const {
  if (parts_) return parts_->running();
  return first_ != 0 ? 1 : 0;
}

void stream_fetch::limit(int connections) {
  limit_ = connections;
  if (parts_) parts_->limit(connections);
}

// The end of a try, on one connection or several: done, or the pause
// before the next, waited as a time on the clock.
void stream_fetch::try_done(const try_report& report) {
  // The answer did not continue the stream: the next try asks for the whole
  // body, and takes one connection only.
  if (report.end.outcome == try_outcome::resume_mismatch) {
    starting_over_ = true;
    started_over_ = true;
  }
  const auto pause =
      pause_after_try(url_, limits_, on_retry_, too_many_requests::retried, number_, report);
  if (!pause) {
    if (refused_status_ != 0)
      outcome_ = stream_outcome{stream_outcome::ending::refused, refused_status_};
    else
      outcome_ = stream_outcome{stream_outcome::ending::complete, 200};
    return;
  }
  pause_ = *pause;
  pause_until_ = clock_.now() + *pause;
  pause_untouched_ = true;
}

// The stream over several connections has ended. Its bytes lie anywhere in
// the file: unless all of them came, no count of them is a place to go on
// from, and a next try starts the stream over.
void stream_fetch::parts_done(const try_report& report) {
  parts_->cancel_all();
  parts_.reset();
  const bool whole = report.end.outcome == try_outcome::answered && report.end.status == 200;
  if (whole) {
    received_ = total_;
  } else {
    received_ = 0;
    starting_over_ = true;
  }
  if (report.end.outcome == try_outcome::answered && report.end.status != 200)
    refused_status_ = report.end.status;
  try_done(report);
}

try_verdict stream_fetch::on_answer(long status, const response_headers& headers) {
  // An answer that will be asked again never reaches the sink.
  if (retrycheck({try_outcome::answered, status}, tries_left_).what ==
      retry_decision::verdict::again)
    return try_stop{try_outcome::answered, answered_with(status)};
  const std::uint64_t length = announced_length(url_, headers, status);
  if (status == 200) return begin_body(length, headers);
  if (status == 206 && begun_ && asked_from_ > 0) return continue_body(length, headers);
  if (begun_ && (status == 206 || status == 416))
    return try_stop{try_outcome::resume_mismatch, answered_with(status) + " where bytes " +
                                                      std::to_string(asked_from_) + "- of " +
                                                      std::to_string(total_) + " were asked for"};
  // A refusal. When asked for the rest (a signed address that expired
  // meanwhile), the sink keeps what came before.
  refused_status_ = status;
  return try_stop{try_outcome::answered, answered_with(status)};
}

try_verdict stream_fetch::on_body(std::string_view bytes) {
  if (parts_) return parts_->first_body(bytes);
  wire_ += bytes.size();
  const body_decoder::outcome decoded = decoder_->decode(bytes, [&](std::string_view piece) {
    const std::uint64_t at = received_;
    received_ += piece.size();
    sink_.write(at, piece, encoded_ ? wire_ : received_);
    return !encoded_ || received_ <= limits_.largest_inflation * wire_;
  });
  if (decoded == body_decoder::outcome::corrupt)
    return try_stop{try_outcome::bad_encoding, "sent compressed data that is corrupt"};
  if (decoded == body_decoder::outcome::stopped)
    return try_stop{try_outcome::compression_bomb,
                    "sent compressed data that decodes to more than " +
                        std::to_string(limits_.largest_inflation) + " times what was received (" +
                        std::to_string(received_) + " bytes from " + std::to_string(wire_) + ")"};
  return std::nullopt;
}

try_verdict stream_fetch::on_end() {
  if (parts_) return parts_->first_end();
  if (refused_status_ != 0) return std::nullopt;
  if (encoded_ && !decoder_->ended())
    return try_stop{try_outcome::short_body, "the compressed data ended before its end (" +
                                                 std::to_string(wire_) + " of " +
                                                 std::to_string(total_) + " bytes)"};
  if (!encoded_ && received_ != total_)
    return try_stop{try_outcome::short_body, "ended after " + std::to_string(received_) + " of " +
                                                 std::to_string(total_) + " bytes"};
  return std::nullopt;
}

// A whole body from its first byte: the first answer, or a stream that
// starts over.
try_verdict stream_fetch::begin_body(std::uint64_t length, const response_headers& headers) {
  if (auto stop = start_decoding(headers, decoder_)) return stop;
  encoded_ = decoder_->encoded();
  total_ = length;
  version_ = stream_version::of(headers);
  received_ = wire_ = 0;
  begun_ = true;
  starting_over_ = false;
  sink_.begin(length, encoded_);
  // A stream that started over stays on one connection.
  if (!encoded_ && !started_over_ && stream_parts::worth_it(limits_, total_, headers, version_)) {
    parts_ = std::make_unique<stream_parts>(
        stream_parts::stream{url_, headers_, limits_, on_retry_, sink_, total_, version_}, tries_,
        first_, clock_);
    // The parts own the first answer's try from now on.
    first_ = 0;
    if (limit_ > 0) parts_->limit(limit_);
  }
  return std::nullopt;
}

// The rest of the body, asked for from received_: accepted only when it
// is exactly that part of the same version of the stream. A server may
// answer a range of another version whatever If-Range said.
try_verdict stream_fetch::continue_body(std::uint64_t length, const response_headers& headers) {
  if (const auto mismatch =
          part_mismatch(headers, length, version_, asked_from_, total_ - 1, total_))
    return try_stop{try_outcome::resume_mismatch, *mismatch};
  decoder_.emplace(body_decoder::encoding::identity);
  wire_ = received_;
  return std::nullopt;
}

}  // namespace kavrel
