/*
 * Runs one stream through running_streams, then turns the way it ended into a return value or an
 * exception.
 */
#include "net/http.h"
#include "net/running_streams.h"

namespace kavrel {

stream_outcome fetch_stream(web_session& session, const std::string& url,
                            const header_list& headers, stream_sink& sink,
                            const transfer_limits& limits, const retry_listener& on_retry) {
  running_streams streams(session, limits.sleep);
  streams.start(url, headers, sink, limits, on_retry);
  const auto ended = streams.next_ended();
  // Checked first, as the outcome is read only without a failure.
  if (ended->failure) std::rethrow_exception(ended->failure);
  return *ended->outcome;
}

}  // namespace kavrel
