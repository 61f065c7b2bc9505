#include "support/socket_io.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace kavrel::testing::detail {
namespace {

using clock = std::chrono::steady_clock;

int remaining_ms(clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

bool send_file_part(int sock, int file, std::size_t offset, std::size_t count) {
  auto off = static_cast<off_t>(offset);
  while (count > 0) {
    const ssize_t n = ::sendfile(sock, file, &off, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // 0: the file is shorter than it was when sized
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool send_all(int sock, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(sock, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool send_body(int sock, const body_source& src, std::size_t offset, std::size_t count,
               std::size_t piece, const std::function<bool()>& between) {
  while (count > 0) {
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
  // SIOCOUTQ counts bytes not yet acknowledged by the peer's kernel.
  while (::ioctl(sock, SIOCOUTQ, &queued) == 0 && queued > 0 && clock::now() < deadline &&
         keep_waiting()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void finish_sending_and_drain(int sock, std::chrono::milliseconds limit) {
  ::shutdown(sock, SHUT_WR);
  const auto deadline = clock::now() + limit;
  char buf[4096];
  for (;;) {
    pollfd p{sock, POLLIN, 0};
    const int ready = ::poll(&p, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    const ssize_t n = ::recv(sock, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
  }
}

void arm_reset(int sock) {
  const linger hard{1, 0};
  ::setsockopt(sock, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

}  // namespace kavrel::testing::detail
