// A far, capped link for the benchmark (scripts/bench.sh --capped): a TCP
// proxy on 127.0.0.1 in front of the private nginx, TLS passing through it
// untouched. Not a test: it stands in for the network between a user and a
// CDN.
//
//   capped_link LISTEN_PORT TARGET_PORT RATE DELAY_MS
//
// Each accepted connection gets one of its own to 127.0.0.1:TARGET_PORT.
// Each direction of it is a line of RATE bytes a second followed by DELAY_MS
// of travel: a byte goes down the line once the bytes before it have (the
// line's clock starts at the first byte, and a line that stood idle earns no
// credit for it: no burst after a pause), then arrives DELAY_MS later. The
// first bytes a client sends also wait one round trip more, as TCP's
// handshake would hold them. A direction keeps no more than its line holds
// in flight and a quarter of a second more; beyond that it stops reading,
// and TCP holds the sender back. LISTEN_PORT 0 takes a free port. Once it
// listens, it prints "listening on PORT" on standard output. On SIGTERM or
// SIGINT it prints on standard error "link connections=N down_bytes=N
// up_bytes=N cpu=USER+SYSTEM late_max_ms=X late_over_5ms=N pieces=N", where
// late is how long after it was due a piece went out while its receiver
// was ready for it (its own lag, which must stay near zero for the figures
// to be the link's and not the proxy's), and exits.
//
// One thread, epoll, no more than the kernel's own buffers and each
// direction's bound held.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;
using std::chrono::duration_cast;
using std::chrono::nanoseconds;

volatile std::sig_atomic_t stopping = 0;
void on_stop(int) { stopping = 1; }

struct piece {
  clock_type::time_point due;
  std::string bytes;
  bool end = false;  // the sender closed its side here
};

// One direction of a connection: from one socket to the other.
struct direction {
  int from = -1, to = -1;
  std::deque<piece> held;
  std::size_t held_bytes = 0;
  std::size_t written = 0;                   // of the front piece
  clock_type::time_point line_free{};        // when the line can take the next byte
  clock_type::time_point not_before{};       // the handshake's round trip
  bool read_all = false, sent_end = false;
  bool receiver_full = false;                // the last write found no room
  clock_type::time_point room_again{};       // when the receiver last had room again
};

struct link {
  int client = -1, server = -1;
  bool connected = false;
  direction up, down;  // client to server, server to client
  std::uint32_t client_events = 0, server_events = 0;
};

struct totals {
  std::uint64_t connections = 0, down = 0, up = 0, pieces = 0, late_over_5ms = 0;
  double late_max_ms = 0;
};

class proxy {
 public:
  proxy(int listener, std::uint16_t target, double rate, std::chrono::milliseconds delay)
      : listener_(listener), target_(target), rate_(rate), delay_(delay) {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = 0;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_, &event);
    // A piece takes about 5 ms of the line: fine enough for the pacing
    // beside delays of tens of ms, coarse enough that the sends of 32
    // connections at 2 MiB/s cost about a quarter of one core.
    piece_size_ = std::clamp<std::size_t>(static_cast<std::size_t>(rate * 0.005), 1024, 65536);
    bound_ = static_cast<std::size_t>(rate * (static_cast<double>(delay.count()) / 1000 + 0.25)) +
             65536;
  }

  int run() {
    epoll_event events[64];
    while (!stopping) {
      const int ready = epoll_wait(epoll_, events, 64, wait_ms());
      if (ready < 0 && errno != EINTR) {
        std::perror("capped_link: epoll_wait");
        return 1;
      }
      for (int i = 0; i < std::max(ready, 0); ++i) handle(events[i]);
      release_due();
    }
    report();
    return 0;
  }

 private:
  // The epoll key of a socket: the link's number, and which end.
  static std::uint64_t key(std::uint64_t id, bool server) { return (id << 1) | (server ? 1 : 0); }

  int wait_ms() const {
    std::optional<clock_type::time_point> next;
    for (const auto& [id, l] : links_)
      for (const direction* d : {&l->up, &l->down})
        if (!d->held.empty() && !d->receiver_full && (!next || d->held.front().due < *next))
          next = d->held.front().due;
    if (!next) return -1;
    const auto left = duration_cast<nanoseconds>(*next - clock_type::now()).count();
    return left <= 0 ? 0 : static_cast<int>((left + 999999) / 1000000);
  }

  void handle(const epoll_event& event) {
    if (event.data.u64 == 0) return accept_all();
    const std::uint64_t id = event.data.u64 >> 1;
    const bool server_end = event.data.u64 & 1;
    const auto found = links_.find(id);
    if (found == links_.end()) return;
    link& l = *found->second;
    if (server_end && !l.connected && (event.events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
      int error = 0;
      socklen_t length = sizeof error;
      getsockopt(l.server, SOL_SOCKET, SO_ERROR, &error, &length);
      if (error != 0) return close_link(id);
      l.connected = true;
    }
    direction& reading = server_end ? l.down : l.up;
    direction& writing = server_end ? l.up : l.down;
    if ((event.events & EPOLLIN) && (!server_end || l.connected) && !take_in(reading))
      return close_link(id);
    // Both ways shut, or reset: nothing more can pass this end.
    if (event.events & (EPOLLHUP | EPOLLERR)) return close_link(id);
    if ((event.events & EPOLLOUT) && writing.receiver_full) {
      writing.receiver_full = false;
      writing.room_again = clock_type::now();
    }
    if (!send_due(writing, l)) return close_link(id);
    if (l.up.sent_end && l.down.sent_end) return close_link(id);
    watch(id, l);
  }

  void accept_all() {
    for (;;) {
      const int client = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (client < 0) return;
      const int server = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(target_);
      if (server < 0 ||
          (connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
           errno != EINPROGRESS)) {
        close(client);
        if (server >= 0) close(server);
        continue;
      }
      const int one = 1;
      setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto l = std::make_unique<link>();
      l->client = client;
      l->server = server;
      l->up.from = client;
      l->up.to = server;
      l->down.from = server;
      l->down.to = client;
      l->up.not_before = clock_type::now() + 2 * delay_;
      const std::uint64_t id = next_id_++;
      for (const bool server_end : {false, true}) {
        epoll_event event{};
        event.data.u64 = key(id, server_end);
        epoll_ctl(epoll_, EPOLL_CTL_ADD, server_end ? server : client, &event);
      }
      ++totals_.connections;
      watch(id, *l);
      links_.emplace(id, std::move(l));
    }
  }

  bool wants_to_read(const direction& d) const { return !d.read_all && d.held_bytes < bound_; }

  // Sets what each socket of `l` waits for.
  void watch(std::uint64_t id, link& l) {
    const auto update = [&](int socket, bool server_end, std::uint32_t& current,
                            std::uint32_t wanted) {
      if (wanted == current) return;
      epoll_event event{};
      event.events = wanted;
      event.data.u64 = key(id, server_end);
      epoll_ctl(epoll_, EPOLL_CTL_MOD, socket, &event);
      current = wanted;
    };
    update(l.client, false, l.client_events,
           (wants_to_read(l.up) ? EPOLLIN : 0u) | (l.down.receiver_full ? EPOLLOUT : 0u));
    update(l.server, true, l.server_events,
           (l.connected && wants_to_read(l.down) ? EPOLLIN : 0u) |
               (!l.connected || l.up.receiver_full ? EPOLLOUT : 0u));
  }

  // Reads what the sender has, up to the bound, onto the line. False when
  // the connection broke.
  bool take_in(direction& d) {
    while (wants_to_read(d)) {
      char buffer[65536];
      const std::size_t room = std::min(sizeof buffer, bound_ - d.held_bytes);
      const ssize_t got = read(d.from, buffer, room);
      if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
      const auto now = clock_type::now();
      if (got == 0) {
        d.read_all = true;
        d.held.push_back({std::max({now, d.line_free, d.not_before}) + delay_, {}, true});
        return true;
      }
      for (std::size_t at = 0; at < static_cast<std::size_t>(got); at += piece_size_) {
        const std::size_t size = std::min(piece_size_, static_cast<std::size_t>(got) - at);
        // Paced from the first byte; idle time is not made up for.
        const auto start = std::max({now, d.line_free, d.not_before});
        d.line_free = start + duration_cast<clock_type::duration>(
                                  std::chrono::duration<double>(static_cast<double>(size) / rate_));
        d.held.push_back({d.line_free + delay_, std::string(buffer + at, size)});
        d.held_bytes += size;
      }
    }
    return true;
  }

  // Writes the pieces that are due. False when the connection broke.
  bool send_due(direction& d, link& l) {
    if (d.to == l.server && !l.connected) return true;
    while (!d.held.empty() && !d.receiver_full) {
      piece& front = d.held.front();
      const auto now = clock_type::now();
      if (front.due > now) return true;
      if (front.end) {
        shutdown(d.to, SHUT_WR);
        d.sent_end = true;
        d.held.pop_front();
        continue;
      }
      if (d.written == 0) note_lateness(now - std::max(front.due, d.room_again));
      const ssize_t sent = send(d.to, front.bytes.data() + d.written,
                                front.bytes.size() - d.written, MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          d.receiver_full = true;
          return true;
        }
        return errno == EINTR;
      }
      d.written += static_cast<std::size_t>(sent);
      (d.to == l.client ? totals_.down : totals_.up) += static_cast<std::uint64_t>(sent);
      if (d.written < front.bytes.size()) {
        d.receiver_full = true;
        return true;
      }
      d.held_bytes -= front.bytes.size();
      d.written = 0;
      d.held.pop_front();
    }
    return true;
  }

  void note_lateness(clock_type::duration late) {
    const double ms = std::chrono::duration<double, std::milli>(late).count();
    ++totals_.pieces;
    totals_.late_max_ms = std::max(totals_.late_max_ms, ms);
    if (ms > 5) ++totals_.late_over_5ms;
  }

  void release_due() {
    std::vector<std::uint64_t> broken;
    for (auto& [id, l] : links_) {
      if (!send_due(l->up, *l) || !send_due(l->down, *l)) {
        broken.push_back(id);
        continue;
      }
      if (l->up.sent_end && l->down.sent_end) {
        broken.push_back(id);
        continue;
      }
      // Room freed on the line: read on.
      watch(id, *l);
    }
    for (const auto id : broken) close_link(id);
  }

  void close_link(std::uint64_t id) {
    const auto found = links_.find(id);
    if (found == links_.end()) return;
    close(found->second->client);
    close(found->second->server);
    links_.erase(found);
  }

  void report() const {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
      return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    std::fprintf(stderr,
                 "link connections=%llu down_bytes=%llu up_bytes=%llu cpu=%.3f+%.3f "
                 "late_max_ms=%.3f late_over_5ms=%llu pieces=%llu\n",
                 static_cast<unsigned long long>(totals_.connections),
                 static_cast<unsigned long long>(totals_.down),
                 static_cast<unsigned long long>(totals_.up), seconds(usage.ru_utime),
                 seconds(usage.ru_stime), totals_.late_max_ms,
                 static_cast<unsigned long long>(totals_.late_over_5ms),
                 static_cast<unsigned long long>(totals_.pieces));
  }

  int listener_;
  std::uint16_t target_;
  double rate_;
  std::chrono::milliseconds delay_;
  int epoll_ = -1;
  std::size_t piece_size_ = 4096, bound_ = 0;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::unique_ptr<link>> links_;
  totals totals_;
};

int usage() {
  std::fprintf(stderr, "usage: capped_link LISTEN_PORT TARGET_PORT RATE DELAY_MS\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return usage();
  const long listen_port = std::strtol(argv[1], nullptr, 10);
  const long target = std::strtol(argv[2], nullptr, 10);
  const double rate = std::strtod(argv[3], nullptr);
  const long delay = std::strtol(argv[4], nullptr, 10);
  if (listen_port < 0 || listen_port > 65535 || target <= 0 || target > 65535 || rate <= 0 ||
      delay < 0)
    return usage();
  std::signal(SIGPIPE, SIG_IGN);
  struct sigaction stop {};
  stop.sa_handler = on_stop;
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);

  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(listen_port));
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 128) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("capped_link: cannot listen");
    return 1;
  }
  std::printf("listening on %u\n", static_cast<unsigned>(ntohs(address.sin_port)));
  std::fflush(stdout);
  proxy link(listener, static_cast<std::uint16_t>(target), rate,
             std::chrono::milliseconds(delay));
  return link.run();
}
