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

// Which version of a stream an answer is, as its validators tell: the
// ETag and the Last-Modified date, either empty when not sent.
struct stream_version {
  std::string etag, last_modified;

  static stream_version of(const response_headers& headers) {
    return {std::string(headers.find("etag").value_or("")),
            std::string(headers.find("last-modified").value_or(""))};
  }

  // A weak ETag says two bodies mean the same, not that their bytes are
  // the same: parts of it may never be combined, and a date may not stand
  // in for it in If-Range either. Such a stream can only start over.
  bool resumable() const { return !etag.starts_with("W/"); }

  // What If-Range names when the rest is asked for: the strong ETag, or,
  // lacking one, the date; empty when the stream has neither.
  const std::string& if_range() const { return etag.empty() ? last_modified : etag; }

  // Whether `part`, an answer to a resumed try, is of this version: both
  // carry the same strong ETag, or, lacking ETags, the same Last-Modified
  // date; a stream that had neither may only be continued by a part that
  // has neither, the Content-Range alone then deciding.
  bool continued_by(const stream_version& part) const {
    if (!resumable()) return false;
    if (!etag.empty()) return part.etag == etag;
    return part.etag.empty() && part.last_modified == last_modified;
  }
};

// A version as the restart line shows it.
std::string shown_version(const stream_version& version) {
  if (!version.etag.empty()) return "ETag " + version.etag;
  if (!version.last_modified.empty()) return "Last-Modified " + version.last_modified;
  return "no ETag or Last-Modified";
}

// The contract of one stream across its tries.
class stream_contract final : public try_receiver {
 public:
  stream_contract(const std::string& url, stream_sink& sink) : url_(url), sink_(sink) {}

  // Where the next try starts: the bytes the sink holds, unless the body is
  // encoded, whose ranges would count encoded bytes, or its version could
  // never be shown to continue.
  try_request next_request() const {
    if (!begun_ || encoded_ || starting_over_ || received_ == 0 || !version_.resumable()) return {};
    return {received_, version_.if_range()};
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
    version_ = stream_version::of(headers);
    received_ = wire_ = 0;
    begun_ = true;
    starting_over_ = false;
    sink_.begin(length, encoded_);
    return std::nullopt;
  }

  // The rest of the body, asked for from received_: accepted only when it
  // is exactly that part of the same version of the stream. A server may
  // answer a range of another version whatever If-Range said.
  try_verdict continue_body(std::uint64_t length, const response_headers& headers) {
    const auto range = parse_content_range(headers.find("content-range"));
    const bool encoded =
        body_decoder::named(headers.find("content-encoding")) != body_decoder::encoding::identity;
    const stream_version part = stream_version::of(headers);
    if (!version_.continued_by(part))
      return try_stop{try_outcome::resume_mismatch,
                      answered_with(206) + " with " + shown_version(part) +
                          " where the stream has " + shown_version(version_)};
    if (!range || encoded || range->first != asked_from_ || range->total != total_ ||
        range->last + 1 != total_ || length != total_ - asked_from_) {
      const auto shown = headers.find("content-range");
      return try_stop{try_outcome::resume_mismatch,
                      answered_with(206) + " with " +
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
  bool begun_ = false;          // the sink has begun a body
  bool encoded_ = false;        // that body is content-encoded
  std::uint64_t total_ = 0;     // its announced length
  stream_version version_;      // of that body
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
  with_retries(url, limits, on_retry, too_many_requests::retried, [&](bool tries_left) {
    contract.start_try(tries_left);
    const try_report report = run_try(url, headers, limits, contract.next_request(), contract);
    if (report.end.outcome == try_outcome::resume_mismatch) contract.start_over();
    return report;
  });
  return contract.outcome();
}

}  // namespace kavrel
