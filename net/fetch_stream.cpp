#include <memory>
#include <optional>

#include "net/body_decoder.h"
#include "net/http.h"
#include "net/stream_answer.h"
#include "net/stream_clock.h"
#include "net/stream_parts.h"
#include "net/transfer.h"

namespace kavrel {

namespace {

// The contract of one stream across its tries.
class stream_contract final : public try_receiver {
 public:
  stream_contract(const std::string& url, const header_list& headers, stream_sink& sink,
                  const transfer_limits& limits, const retry_listener& on_retry)
      : url_(url),
        headers_(headers),
        sink_(sink),
        limits_(limits),
        on_retry_(on_retry),
        clock_(limits.sleep) {}

  // Where the next try starts: the bytes the sink holds, unless the body is
  // encoded, whose ranges would count encoded bytes, or its version could
  // never be shown to continue.
  try_request next_request() const {
    if (!begun_ || encoded_ || starting_over_ || received_ == 0 || !version_.resumable())
      return {.http1 = true};
    return {.range_from = received_, .if_range = version_.if_range(), .http1 = true};
  }

  // One try: the stream from where it stands, on one connection, and on
  // more once its first answer shows it may.
  try_report run(web_session& session, bool tries_left) {
    tries_left_ = tries_left;
    const try_request request = next_request();
    asked_from_ = request.range_from;
    decoder_.reset();
    running_tries tries(session);
    tries_ = &tries;
    first_ = tries.start(url_, headers_, limits_, request, *this);
    std::optional<running_tries::ended> done;
    while (!(done = tries.next_ended()) && !parts_) {
    }
    try_report report = parts_ ? run_parts(done) : done->report;
    tries_ = nullptr;
    if (report.end.outcome == try_outcome::resume_mismatch) start_over();
    return report;
  }

  stream_outcome outcome() const {
    if (refused_status_ != 0) return {stream_outcome::ending::refused, refused_status_};
    return {stream_outcome::ending::complete, 200};
  }

  try_verdict on_answer(long status, const response_headers& headers) override {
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

  try_verdict on_body(std::string_view bytes) override {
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
                          std::to_string(received_) + " bytes from " + std::to_string(wire_) +
                          ")"};
    return std::nullopt;
  }

  try_verdict on_end() override {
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

 private:
  // A whole body from its first byte: the first answer, or a stream that
  // starts over.
  try_verdict begin_body(std::uint64_t length, const response_headers& headers) {
    if (auto stop = start_decoding(headers, decoder_)) return stop;
    encoded_ = decoder_->encoded();
    total_ = length;
    version_ = stream_version::of(headers);
    received_ = wire_ = 0;
    begun_ = true;
    starting_over_ = false;
    sink_.begin(length, encoded_);
    // A stream that started over stays on one connection.
    if (!encoded_ && !started_over_ && stream_parts::worth_it(limits_, total_, headers, version_))
      parts_ = std::make_unique<stream_parts>(
          stream_parts::stream{url_, headers_, limits_, on_retry_, sink_, total_, version_},
          *tries_, first_, clock_);
    return std::nullopt;
  }

  // The stream over several connections, on from its first answer. Its
  // bytes lie anywhere in the file: unless all of them came, no count of
  // them is a place to go on from, and a next try starts the stream over.
  try_report run_parts(const std::optional<running_tries::ended>& first_ended) {
    try_report report = parts_->run(first_ended);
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
    return report;
  }

  // The try was stopped because its answer did not continue the stream:
  // the next one asks for the whole body, and takes one connection only.
  void start_over() {
    starting_over_ = true;
    started_over_ = true;
  }

  // The rest of the body, asked for from received_: accepted only when it
  // is exactly that part of the same version of the stream. A server may
  // answer a range of another version whatever If-Range said.
  try_verdict continue_body(std::uint64_t length, const response_headers& headers) {
    if (const auto mismatch =
            part_mismatch(headers, length, version_, asked_from_, total_ - 1, total_))
      return try_stop{try_outcome::resume_mismatch, *mismatch};
    decoder_.emplace(body_decoder::encoding::identity);
    wire_ = received_;
    return std::nullopt;
  }

  const std::string& url_;
  const header_list& headers_;
  stream_sink& sink_;
  const transfer_limits& limits_;
  const retry_listener& on_retry_;
  bool tries_left_ = false;
  bool begun_ = false;          // the sink has begun a body
  bool encoded_ = false;        // that body is content-encoded
  std::uint64_t total_ = 0;     // its announced length
  stream_version version_;      // of that body
  std::uint64_t received_ = 0;  // decoded bytes the sink holds
  std::uint64_t wire_ = 0;      // bytes of the body received, as counted in total_
  std::uint64_t asked_from_ = 0;
  bool starting_over_ = false;  // the next try asks for the whole body again
  bool started_over_ = false;   // once: the stream stays on one connection
  long refused_status_ = 0;
  std::optional<body_decoder> decoder_;
  running_tries* tries_ = nullptr;  // during a try
  running_tries::try_id first_ = 0;
  stream_clock clock_;  // of the parts' events and waits
  std::unique_ptr<stream_parts> parts_;
};

}  // namespace

stream_outcome fetch_stream(web_session& session, const std::string& url,
                            const header_list& headers, stream_sink& sink,
                            const transfer_limits& limits, const retry_listener& on_retry) {
  stream_contract contract(url, headers, sink, limits, on_retry);
  with_retries(url, limits, on_retry, too_many_requests::retried,
               [&](bool tries_left) { return contract.run(session, tries_left); });
  return contract.outcome();
}

}  // namespace kavrel
