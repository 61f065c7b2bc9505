#pragma once

// What the answers for one stream must show to be parts of the same bytes:
// read by the download of a stream on one connection and on several.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/transfer.h"

namespace kavrel {

// The announced length of an answer. Every answer must carry one: its
// absence, or a value that is no number, ends the download (request_error).
std::uint64_t announced_length(const std::string& url, const response_headers& headers,
                               long status);

// Which version of a stream an answer is, as its validators tell: the
// ETag and the Last-Modified date, either empty when not sent.
struct stream_version {
  std::string etag, last_modified;

  static stream_version of(const response_headers& headers);

  // A weak ETag says two bodies mean the same, not that their bytes are
  // the same: parts of it may never be combined, and a date may not stand
  // in for it in If-Range either. Such a stream can only start over.
  bool resumable() const { return !etag.starts_with("W/"); }

  // What If-Range names when the rest is asked for: the strong ETag, or,
  // lacking one, the date; empty when the stream has neither.
  const std::string& if_range() const { return etag.empty() ? last_modified : etag; }

  // Whether `part`, an answer to a ranged try, is of this version: both
  // carry the same strong ETag, or, lacking ETags, the same Last-Modified
  // date; a stream that had neither may only be continued by a part that
  // has neither, the Content-Range alone then deciding.
  bool continued_by(const stream_version& part) const;
};

// Why a 206 is not exactly bytes `first` to `last` (inclusive) of the
// `total` bytes of `version`, unencoded, in the words of the restart line;
// nothing when it is.
std::optional<std::string> part_mismatch(const response_headers& headers, std::uint64_t length,
                                         const stream_version& version, std::uint64_t first,
                                         std::uint64_t last, std::uint64_t total);

// Whether an answer says its server serves byte ranges (Accept-Ranges: bytes).
bool serves_ranges(const response_headers& headers);

}  // namespace kavrel
