#pragma once

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/http.h"
#include "net/sleeper.h"
#include "net/stream_clock.h"
#include "net/transfer.h"

namespace kavrel {

class stream_fetch;

// Streams fetched at the same time on the calling thread, over one
// session's connections: one running_tries and one stream_clock for all,
// so that the tries of every stream run together and no stream's wait (a
// retry's pause, a range's Retry-After) stops another. Each stream keeps
// the whole contract of fetch_stream. The connections of the streams to
// one host share transfer_limits::connections_per_host: a stream may hold
// no more than its share of them while other streams to that host run
// (its first try is never held back). Every stream still running when this
// ends is ended with it, its sink told nothing more.
class running_streams {
 public:
  using stream_id = std::size_t;

  // `sleep` takes every wait while nothing runs; it must outlive this.
  running_streams(web_session& session, const sleeper& sleep);
  // Over tries and a clock of the caller's (a test's), which outlive it.
  running_streams(try_runner& tries, stream_clock& clock);
  ~running_streams();
  running_streams(const running_streams&) = delete;
  running_streams& operator=(const running_streams&) = delete;

  // Starts fetching `url` into `sink`, as fetch_stream does; `url`,
  // `headers`, `sink`, `limits` and `on_retry` must outlive the stream.
  // Throws request_error, and starts nothing, for an address it would
  // never ask (a scheme other than http or https).
  stream_id start(const std::string& url, const header_list& headers, stream_sink& sink,
                  const transfer_limits& limits, const retry_listener& on_retry);

  // How one stream ended: what arrived, or why it failed (request_error when
  // it gave up, whatever its sink threw), its tries ended.
  struct ended {
    stream_id id;
    std::optional<stream_outcome> outcome;
    std::exception_ptr failure;
  };
  // Runs the streams until one ends, and says which and how; nothing when
  // none is running.
  std::optional<ended> next_ended();
  // Ends a stream at once, its sink told nothing more.
  void cancel(stream_id id);
  std::size_t running() const { return streams_.size(); }

 private:
  struct entry;

  void act(entry& each, const std::function<void()>& call);
  void share_connections();
  void wait_for_events();

  // Declared first, ended last: the tries end before the streams that
  // receive them.
  std::map<stream_id, std::unique_ptr<entry>> streams_;
  std::deque<ended> ended_;
  std::optional<stream_clock> own_clock_;
  std::optional<running_tries> own_tries_;
  stream_clock& clock_;
  try_runner& tries_;
  stream_id next_id_ = 1;
};

}  // namespace kavrel
