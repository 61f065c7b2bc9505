#include <charconv>
#include <optional>

#include "net/body_decoder.h"
#include "net/http.h"
#include "net/transfer.h"

namespace kavrel {

namespace {

using failure = request_error::failure;

std::optional<std::uint64_t> whole_number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The announced length of an answer. Every answer must carry one: its
// absence, or a value that is no number, ends the download.
std::uint64_t announced_length(const std::string& url, const response_headers& headers,
                               long status) {
  const auto header = headers.find("content-length");
  if (!header)
    throw request_error(failure::no_length, url, "answered without a content-length", status);
  const auto length = whole_number(*header);
  if (!length)
    throw request_error(failure::bad_length, url,
                        "answered with an invalid content-length: " + std::string(*header), status);
  return *length;
}

// "bytes <first>-<last>/<total>".
struct content_range {
  std::uint64_t first = 0, last = 0, total = 0;
};

std::optional<content_range> parse_content_range(std::optional<std::string_view> header) {
  if (!header) return std::nullopt;
  std::string_view text = *header;
  if (!text.starts_with("bytes ")) return std::nullopt;
  text.remove_prefix(6);
  const auto dash = text.find('-');
  const auto slash = text.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
    return std::nullopt;
  const auto first = whole_number(text.substr(0, dash));
  const auto last = whole_number(text.substr(dash + 1, slash - dash - 1));
  const auto total = whole_number(text.substr(slash + 1));
  if (!first || !last || !total) return std::nullopt;
  return content_range{*first, *last, *total};
}

// What tells one version of a stream from the next: a strong ETag, or else
// the Last-Modified date. A weak ETag may not be used in If-Range.
std::string validator_of(const response_headers& headers) {
  if (const auto tag = headers.find("etag"); tag && !tag->empty() && !tag->starts_with("W/"))
    return std::string(*tag);
  if (const auto date = headers.find("last-modified")) return std::string(*date);
  return {};
}

// The contract of one stream across its tries.
class stream_contract final : public try_receiver {
 public:
  stream_contract(const std::string& url, stream_sink& sink) : url_(url), sink_(sink) {}

  // Where the next try starts: the bytes the sink holds, unless the body is
  // encoded, whose ranges would count encoded bytes.
  try_request next_request() const {
    if (!begun_ || encoded_ || starting_over_ || received_ == 0) return {};
    return {received_, validator_};
  }

  void start_try(bool tries_left) {
    tries_left_ = tries_left;
    asked_from_ = next_request().range_from;
    decoder_.reset();
  }

  // The try was stopped because its answer did not continue the stream:
  // the next one asks for the whole body.
  void start_over() { starting_over_ = true; }

  stream_outcome outcome() const {
    if (refused_status_ != 0) return {stream_outcome::ending::refused, refused_status_, received_};
    return {stream_outcome::ending::complete, 200, received_};
  }

  try_verdict on_answer(long status, const response_headers& headers) override {
    // A server error that will be tried again never reaches the sink.
    if (retrycheck({try_outcome::answered, status}, tries_left_).what ==
        retry_decision::verdict::again)
      return try_stop{try_outcome::answered, "answered " + std::to_string(status)};
    const std::uint64_t length = announced_length(url_, headers, status);
    if (status == 200) return begin_body(length, headers);
    if (status == 206 && begun_ && asked_from_ > 0) return continue_body(length, headers);
    if (begun_ && (status == 206 || status == 416))
      return try_stop{try_outcome::resume_mismatch, "answered " + std::to_string(status) +
                                                        " where bytes " +
                                                        std::to_string(asked_from_) + "- of " +
                                                        std::to_string(total_) + " were asked for"};
    // A refusal. When asked for the rest (a signed address that expired
    // meanwhile), the sink keeps what came before.
    refused_status_ = status;
    return try_stop{try_outcome::answered, "answered " + std::to_string(status)};
  }

  try_verdict on_body(std::string_view bytes) override {
    wire_ += bytes.size();
    const bool valid = decoder_->decode(bytes, [&](std::string_view piece) {
      received_ += piece.size();
      sink_.write(piece, encoded_ ? wire_ : received_);
    });
    if (!valid) return try_stop{try_outcome::bad_encoding, "sent compressed data that is corrupt"};
    return std::nullopt;
  }

  try_verdict on_end() override {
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
    validator_ = validator_of(headers);
    received_ = wire_ = 0;
    begun_ = true;
    starting_over_ = false;
    sink_.begin(length, encoded_);
    return std::nullopt;
  }

  // The rest of the body, asked for from received_: accepted only when it
  // is exactly that part of the same stream.
  try_verdict continue_body(std::uint64_t length, const response_headers& headers) {
    const auto range = parse_content_range(headers.find("content-range"));
    const bool encoded =
        body_decoder::named(headers.find("content-encoding")) != body_decoder::encoding::identity;
    if (!range || encoded || range->first != asked_from_ || range->total != total_ ||
        range->last + 1 != total_ || length != total_ - asked_from_) {
      const auto shown = headers.find("content-range");
      return try_stop{try_outcome::resume_mismatch,
                      "answered 206 with " +
                          (shown ? "Content-Range " + std::string(*shown) : "no Content-Range") +
                          " where bytes " + std::to_string(asked_from_) + "- of " +
                          std::to_string(total_) + " were asked for"};
    }
    decoder_.emplace(body_decoder::encoding::identity);
    wire_ = received_;
    return std::nullopt;
  }

  const std::string& url_;
  stream_sink& sink_;
  bool tries_left_ = false;
  bool begun_ = false;       // the sink has begun a body
  bool encoded_ = false;     // that body is content-encoded
  std::uint64_t total_ = 0;  // its announced length
  std::string validator_;
  std::uint64_t received_ = 0;  // decoded bytes the sink holds
  std::uint64_t wire_ = 0;      // bytes of the body received, as counted in total_
  std::uint64_t asked_from_ = 0;
  bool starting_over_ = false;  // the next try asks for the whole body again
  long refused_status_ = 0;
  std::optional<body_decoder> decoder_;
};

}  // namespace

stream_outcome fetch_stream(const std::string& url, const header_list& headers, stream_sink& sink,
                            const transfer_limits& limits, const retry_listener& on_retry) {
  stream_contract contract(url, sink);
  with_retries(url, limits, on_retry, [&](bool tries_left) {
    contract.start_try(tries_left);
    const try_report report = run_try(url, headers, limits, contract.next_request(), contract);
    if (report.end.outcome == try_outcome::resume_mismatch) contract.start_over();
    return report;
  });
  return contract.outcome();
}

}  // namespace kavrel
