#include "net/running_streams.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "net/stream_fetch.h"

namespace kavrel {

namespace {

// The host an address names, as its connections are kept: scheme and
// authority, lower-cased.
std::string host_of(const std::string& url) {
  const auto scheme_end = url.find("://");
  const auto start = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  const auto end = url.find_first_of("/?#", start);
  std::string host = url.substr(0, end == std::string::npos ? url.size() : end);
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return host;
}

}  // namespace

struct running_streams::entry {
  entry(const std::string& url, const header_list& headers, stream_sink& sink,
        const transfer_limits& limits, const retry_listener& on_retry, try_runner& tries,
        stream_clock& clock)
      : host(host_of(url)),
        limits(limits),
        fetch(url, headers, sink, limits, on_retry, tries, clock) {}

  std::string host;
  const transfer_limits& limits;
  stream_fetch fetch;
};

running_streams::running_streams(web_session& session, const sleeper& sleep)
    : own_clock_(std::in_place, sleep),
      own_tries_(std::in_place, session),
      clock_(*own_clock_),
      tries_(*own_tries_) {}

running_streams::running_streams(try_runner& tries, stream_clock& clock)
    : clock_(clock), tries_(tries) {}

running_streams::~running_streams() {
  for (const auto& [id, each] : streams_) each->fetch.cancel();
}

running_streams::stream_id running_streams::start(const std::string& url,
                                                  const header_list& headers, stream_sink& sink,
                                                  const transfer_limits& limits,
                                                  const retry_listener& on_retry) {
  require_web_scheme(url);
  const stream_id id = next_id_++;
  auto& made = *streams_
                    .emplace(id, std::make_unique<entry>(url, headers, sink, limits, on_retry,
                                                         tries_, clock_))
                    .first->second;
  act(made, [&] { made.fetch.start(); });
  return id;
}

void running_streams::cancel(stream_id id) {
  const auto found = streams_.find(id);
  if (found != streams_.end()) {
    found->second->fetch.cancel();
    streams_.erase(found);
  }
  std::erase_if(ended_, [&](const ended& each) { return each.id == id; });
}

// One call into a stream; its end, or its failure, is taken note of and the
// stream let go of.
void running_streams::act(entry& each, const std::function<void()>& call) {
  const auto found = std::find_if(streams_.begin(), streams_.end(),
                                  [&](const auto& stream) { return stream.second.get() == &each; });
  try {
    call();
    if (const auto outcome = each.fetch.outcome()) {
      ended_.push_back({found->first, outcome, nullptr});
      streams_.erase(found);
    }
  } catch (...) {
    each.fetch.cancel();
    ended_.push_back({found->first, std::nullopt, std::current_exception()});
    streams_.erase(found);
  }
}

// Each stream to a host may hold its share of the host's connections, and
// no more than are left: a stream alone has them all.
void running_streams::share_connections() {
  std::map<std::string, std::pair<int, std::size_t>> hosts;  // streams, connections
  for (const auto& [id, each] : streams_) {
    auto& [count, held] = hosts[each->host];
    ++count;
    held += each->fetch.connections();
  }
  for (const auto& [id, each] : streams_) {
    const auto& [count, held] = hosts[each->host];
    const int budget = std::max(1, each->limits.connections_per_host);
    const int share = std::max(1, budget / count);
    const int left = std::max(0, budget - static_cast<int>(held));
    each->fetch.limit(
        std::min(share, static_cast<int>(each->fetch.connections()) + left));
  }
}

std::optional<running_streams::ended> running_streams::next_ended() {
  for (;;) {
    if (!ended_.empty()) {
      ended done = std::move(ended_.front());
      ended_.pop_front();
      return done;
    }
    if (streams_.empty()) return std::nullopt;
    share_connections();
    std::vector<entry*> all;
    for (const auto& [id, each] : streams_) all.push_back(each.get());
    for (entry* each : all) act(*each, [&] { each->fetch.advance(); });
    if (ended_.empty()) wait_for_events();
  }
}

// Waits for the next try to end or for the earliest wake of a stream: on
// the network while tries run, otherwise through the sleeper.
void running_streams::wait_for_events() {
  std::optional<stream_clock::time_point> wake;
  entry* waking = nullptr;
  for (const auto& [id, each] : streams_)
    if (const auto at = each->fetch.wake_at(); at && (!wake || *at < *wake)) {
      wake = at;
      waking = each.get();
    }
  if (tries_.running() == 0) {
    if (!wake) throw std::logic_error("streams that neither run nor wait");
    // A retry's pause, with nothing else to do, is taken as it was told.
    if (const auto pause = waking->fetch.untouched_pause())
      clock_.wait_for(*pause);
    else
      clock_.wait_until(*wake);
    for (const auto& [id, each] : streams_) each->fetch.time_spent();
    return;
  }
  const auto done =
      tries_.next_ended(wake ? std::optional(clock_.steady(*wake)) : std::nullopt);
  for (const auto& [id, each] : streams_) each->fetch.time_spent();
  if (!done) return;
  for (const auto& [id, each] : streams_)
    if (each->fetch.owns(done->id)) {
      entry& owner = *each;
      act(owner, [&] { owner.fetch.ended(done->id, done->report, done->failure); });
      return;
    }
}

}  // namespace kavrel
