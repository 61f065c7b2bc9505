#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/retry.h"
#include "net/transfer_limits.h"
#include "net/web_session.h"

namespace kavrel {

// Request headers, sent in this order.
using header_list = std::vector<std::pair<std::string, std::string>>;

// A page as it was answered: its status and its body, any content encoding
// undone, and the wait the answer asked for (Retry-After), counted from when
// it came.
struct text_answer {
  long status = 0;
  std::string body;
  std::optional<std::chrono::milliseconds> retry_after;
};

// GETs url and returns the answer, whatever its status. Tries again as
// retrycheck says, telling on_retry (which may be empty) before each pause;
// a 429 is not asked again but returned, with the wait it asked for, to the
// caller, who paces its pages by a rule of its own.
// Throws request_error when no answer can be had, when the body is larger
// than limits.largest_page, or when its encoding is broken or did not end.
text_answer fetch_text(web_session& session, const std::string& url, const header_list& headers,
                       const transfer_limits& limits, const retry_listener& on_retry);

// Where a stream's body goes: a file and its progress, for instance.
class stream_sink {
 public:
  virtual ~stream_sink() = default;
  // A body of `announced` bytes begins at its first byte. Comes once for the
  // first answer, and again when the stream starts over from its beginning
  // (the bytes written before are then void). `counted_encoded`: the body
  // is content-encoded, `announced` and the progress count encoded bytes
  // while write() brings decoded ones.
  virtual void begin(std::uint64_t announced, bool counted_encoded) = 0;
  // Bytes of the body, decoded, that belong at `offset` in it, and how far
  // the body has come in all in the units of `announced`. A body fetched
  // over several connections comes in pieces from several places, each
  // byte once; on one connection, each piece follows the one before.
  virtual void write(std::uint64_t offset, std::string_view bytes, std::uint64_t progress) = 0;
};

// What arrived of a stream.
struct stream_outcome {
  enum class ending {
    complete,  // the whole body, checked: the sink holds it all
    refused,   // answered with `status` (not 200): the first time, nothing was written; when
               // asked for the rest, the sink keeps what came before
  };
  ending how = ending::complete;
  long status = 200;
};

// GETs url and streams the body into sink, with the whole contract of a
// resumable download: the length announced (a stream without one is an
// error), a broken transfer tried again from where it stopped (Range, with
// If-Range naming the first answer's strong ETag or date), a resumed answer
// accepted only when it carries the same strong ETag (or, lacking ETags,
// the same date; a stream with neither, no validator at all) and its
// Content-Range continues the stream exactly, anything else (and a stream
// with a weak ETag) started over from the beginning, an encoded body counted complete
// only when its encoding ended properly. A stream that serves ranges may
// go on over several connections (stream_parts), whole only when every
// byte came; such a run that ends short starts over, never resuming from a
// count of bytes. Tries again as retrycheck says,
// telling on_retry before each pause; an answer that will be tried again
// never reaches the sink. Throws request_error when the transfer fails or
// ends short for good.
stream_outcome fetch_stream(web_session& session, const std::string& url,
                            const header_list& headers, stream_sink& sink,
                            const transfer_limits& limits, const retry_listener& on_retry);

}  // namespace kavrel
