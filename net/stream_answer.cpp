/*
 * Reads the headers that decide whether several answers can be joined into one stream. The answer
 * that begins a body gives its length and version, and a later 206 is held against both by
 * part_mismatch, which compares validators before the range and returns the reason as text.
 * stream_fetch turns that text into a resume_mismatch and asks for the whole body again, whereas a
 * missing or unreadable length throws. No state is kept between calls.
 */
#include "net/stream_answer.h"

#include <charconv>

#include "net/body_decoder.h"
#include "net/error.h"

namespace kavrel {

namespace {

using failure = request_error::failure;

// The whole text must be digits: a sign, a space, a trailing character or a value past 64 bits
// gives nothing.
std::optional<std::uint64_t> whole_number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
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

// A version as the restart line shows it.
std::string shown_version(const stream_version& version) {
  if (!version.etag.empty()) return "ETag " + version.etag;
  if (!version.last_modified.empty()) return "Last-Modified " + version.last_modified;
  return "no ETag or Last-Modified";
}

}  // namespace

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

stream_version stream_version::of(const response_headers& headers) {
  return {std::string(headers.find("etag").value_or("")),
          std::string(headers.find("last-modified").value_or(""))};
}

bool stream_version::continued_by(const stream_version& part) const {
  if (!resumable()) return false;
  if (!etag.empty()) return part.etag == etag;
  // The part must lack an ETag too. Two empty dates are equal, so a stream without validators
  // passes here.
  return part.etag.empty() && part.last_modified == last_modified;
}

std::optional<std::string> part_mismatch(const response_headers& headers, std::uint64_t length,
                                         const stream_version& version, std::uint64_t first,
                                         std::uint64_t last, std::uint64_t total) {
  const stream_version part = stream_version::of(headers);
  if (!version.continued_by(part))
    return answered_with(206) + " with " + shown_version(part) + " where the stream has " +
           shown_version(version);
  const auto range = parse_content_range(headers.find("content-range"));
  // Ranges of an encoded body count encoded bytes, which have no place among the plain bytes
  // already held.
  const bool encoded =
      body_decoder::named(headers.find("content-encoding")) != body_decoder::encoding::identity;
  // Both ends are inclusive: bytes 100 to 499 of 500 need a length of 400.
  if (!range || encoded || range->first != first || range->last != last || range->total != total ||
      length != last - first + 1) {
    const auto shown = headers.find("content-range");
    // A range that reaches the end is shown open: with a total of 500, 100 to 499 reads "100-",
    // while 100 to 299 reads "100-299".
    const std::string asked =
        std::to_string(first) + "-" + (last + 1 == total ? "" : std::to_string(last));
    return answered_with(206) + " with " +
           (shown ? "Content-Range " + std::string(*shown) : "no Content-Range") + " where bytes " +
           asked + " of " + std::to_string(total) + " were asked for";
  }
  return std::nullopt;
}

// The value must match exactly; a missing header or "none" gives false.
bool serves_ranges(const response_headers& headers) {
  const auto value = headers.find("accept-ranges");
  return value && *value == "bytes";
}

}  // namespace kavrel
