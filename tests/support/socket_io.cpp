/*
 * Moves whole answers over a connected socket and brings the connection to an orderly or an abrupt
 * end. send_body cuts a body into paced pieces and passes each one to send_all or send_file_part,
 * which loop until the piece is gone or the peer is. Before closing, a caller either drains the
 * socket with finish_sending_and_drain, or calls wait_until_delivered and then arm_reset.
 */
#include "support/socket_io.h"

#ifdef _WIN32
#include <io.h>
#else
#include <sys/sendfile.h>
#endif

#include <algorithm>
#include <cerrno>
#include <thread>

#include "support/sockets.h"

namespace kavrel::testing::detail {
namespace {

using clock = std::chrono::steady_clock;

// Clamped at 0 because wait_readable takes a negative time as no limit, so a deadline just missed
// would otherwise wait forever.
int remaining_ms(clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

#ifdef _WIN32
// Windows has no sendfile(): the part goes through a buffer.
bool send_file_part(int sock, int file, std::size_t offset, std::size_t count) {
  // One seek is enough: each _read goes on from where the last one ended.
  if (::_lseeki64(file, static_cast<long long>(offset), SEEK_SET) < 0) return false;
  char buffer[64 * 1024];
  while (count > 0) {
    const int n = ::_read(file, buffer, static_cast<unsigned>(std::min(count, sizeof buffer)));
    if (n <= 0) return false;  // 0: the file is shorter than it was when sized
    if (!send_all(sock, std::string_view(buffer, static_cast<std::size_t>(n)))) return false;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}
#else
bool send_file_part(int sock, int file, std::size_t offset, std::size_t count) {
  // sendfile() moves `off` forward by what it sent, so after a partial send only `count` has to be
  // adjusted here.
  auto off = static_cast<off_t>(offset);
  while (count > 0) {
    const ssize_t n = ::sendfile(sock, file, &off, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // 0: the file is shorter than it was when sized
    count -= static_cast<std::size_t>(n);
  }
  return true;
}
#endif

}  // namespace

bool send_all(int sock, std::string_view data) {
  while (!data.empty()) {
    const long n = send_some(sock, data.data(), data.size());
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool send_body(int sock, const body_source& src, std::size_t offset, std::size_t count,
               std::size_t piece, const std::function<bool()>& between) {
  while (count > 0) {
    // With count 10 and piece 4 this sends 4, 4 and 2 bytes and calls `between` twice, since
    // nothing is left after the last piece.
    const std::size_t n = piece == 0 ? count : std::min(piece, count);
    const bool ok = src.file >= 0 ? send_file_part(sock, src.file, offset, n)
                                  : send_all(sock, src.memory.substr(offset, n));
    if (!ok) return false;
    offset += n;
    count -= n;
    if (count > 0 && !between()) return false;
  }
  return true;
}

void wait_until_delivered(int sock, std::chrono::milliseconds limit,
                          const std::function<bool()>& keep_waiting) {
  const auto deadline = clock::now() + limit;
  int queued = 0;
  if (!unacknowledged_bytes(sock, queued)) {
    // No count to watch (Winsock): on the loopback interface what was sent
    // is with the peer within a moment.
    const auto moment = clock::now() + std::min(limit, std::chrono::milliseconds(200));
    while (clock::now() < moment && keep_waiting())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return;
  }
  // The call at the end refreshes `queued` for the next check; if it fails, the wait ends.
  while (queued > 0 && clock::now() < deadline && keep_waiting() &&
         unacknowledged_bytes(sock, queued)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void finish_sending_and_drain(int sock, std::chrono::milliseconds limit) {
  stop(sock, stop_direction::sending);
  // One deadline covers the whole drain, so a client that keeps sending cannot stretch it.
  const auto deadline = clock::now() + limit;
  char buf[4096];
  while (wait_readable(sock, remaining_ms(deadline))) {
    if (receive_some(sock, buf, sizeof buf) <= 0) return;
  }
}

void arm_reset(int sock) {
  set_reset_on_close(sock);
}

}  // namespace kavrel::testing::detail
