#include "support/sockets.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>

#ifdef _WIN32
#include <mswsock.h>
#else
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace kavrel::testing::detail {

#ifdef _WIN32

namespace {

// Winsock does not wake a receive or a send blocked in another thread when
// the socket is shut down, as Linux does. They wait in short slices instead,
// and end once their socket is in this set.
std::mutex stopped_mutex;
std::set<int> stopped_sockets;

bool is_stopped(int sock) {
  std::lock_guard lock(stopped_mutex);
  return stopped_sockets.contains(sock);
}

// Waits for `events` on `sock` in slices; false once the socket is stopped.
bool wait_for(int sock, short events) {
  for (;;) {
    if (is_stopped(sock)) return false;
    WSAPOLLFD entry{static_cast<SOCKET>(sock), events, 0};
    // The slice is 50 ms, so a thread waiting here notices a stop at about that delay at the
    // latest.
    const int ready = ::WSAPoll(&entry, 1, 50);
    if (ready != 0) return true;  // ready, or failed: the call itself says which
  }
}

}  // namespace

void start_sockets() {
  // Each site calls this when it is made, possibly several in one program; the flag lets only the
  // first call start Winsock.
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

int open_tcp_socket() {
  const SOCKET sock =
      WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  return sock == INVALID_SOCKET ? -1 : static_cast<int>(sock);
}

int accept_connection(int listener) {
  // Accepted sockets take the listener's inheritance, which is none.
  const SOCKET sock = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  return sock == INVALID_SOCKET ? -1 : static_cast<int>(sock);
}

void close_socket(int sock) {
  {
    // Forgotten before the handle is closed: Windows may give the same number to a new socket at
    // once, and that one would then count as stopped from its start.
    std::lock_guard lock(stopped_mutex);
    stopped_sockets.erase(sock);
  }
  ::closesocket(static_cast<SOCKET>(sock));
}

long send_some(int sock, const char* data, std::size_t size) {
  if (!wait_for(sock, POLLWRNORM)) return -1;
  // Capped at 1 << 20 (1048576) bytes so that a large size_t fits the int Winsock takes. A short
  // count is normal, and send_all loops over the rest.
  const int n = ::send(static_cast<SOCKET>(sock), data,
                       static_cast<int>(std::min<std::size_t>(size, 1 << 20)), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

long receive_some(int sock, char* data, std::size_t size) {
  // A stopped socket reads as 0, the same as a peer that closed, so readers need no separate case
  // for it.
  if (!wait_for(sock, POLLRDNORM)) return 0;
  const int n = ::recv(static_cast<SOCKET>(sock), data,
                       static_cast<int>(std::min<std::size_t>(size, 1 << 20)), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

bool out_of_descriptors() {
  return WSAGetLastError() == WSAEMFILE || WSAGetLastError() == WSAENOBUFS;
}

bool wait_readable(int sock, int milliseconds) {
  WSAPOLLFD entry{static_cast<SOCKET>(sock), POLLRDNORM, 0};
  return ::WSAPoll(&entry, 1, milliseconds) > 0;
}

void stop(int sock, stop_direction direction) {
  // Only a stop in both directions marks the socket. After a stop of sending alone it must still
  // be readable, because finish_sending_and_drain goes on receiving.
  if (direction == stop_direction::both) {
    std::lock_guard lock(stopped_mutex);
    stopped_sockets.insert(sock);
  }
  ::shutdown(static_cast<SOCKET>(sock), direction == stop_direction::sending ? SD_SEND : SD_BOTH);
}

void set_no_delay(int sock) {
  const BOOL on = TRUE;
  ::setsockopt(static_cast<SOCKET>(sock), IPPROTO_TCP, TCP_NODELAY,
               reinterpret_cast<const char*>(&on), sizeof on);
}

void set_reset_on_close(int sock) {
  // Linger switched on with a time of 0 makes the close drop unsent data and reset the connection.
  const linger hard{1, 0};
  ::setsockopt(static_cast<SOCKET>(sock), SOL_SOCKET, SO_LINGER,
               reinterpret_cast<const char*>(&hard), sizeof hard);
}

bool unacknowledged_bytes(int, int&) {
  // False sends wait_until_delivered to its short fixed wait instead of a count.
  return false;  // Winsock does not say
}

#else

void start_sockets() {}

int open_tcp_socket() {
  return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

int accept_connection(int listener) {
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

void close_socket(int sock) {
  ::close(sock);
}

long send_some(int sock, const char* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::send(sock, data, size, MSG_NOSIGNAL);
    // EINTR means that a signal came before any byte was moved, so the same call can be repeated
    // without sending anything twice.
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

long receive_some(int sock, char* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::recv(sock, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

bool out_of_descriptors() {
  return errno == EMFILE || errno == ENFILE;
}

bool wait_readable(int sock, int milliseconds) {
  for (;;) {
    pollfd entry{sock, POLLIN, 0};
    const int ready = ::poll(&entry, 1, milliseconds);
    if (ready < 0 && errno == EINTR) continue;
    // A hang-up or socket error also counts as ready; the receive that follows tells which it was.
    return ready > 0;
  }
}

void stop(int sock, stop_direction direction) {
  ::shutdown(sock, direction == stop_direction::sending ? SHUT_WR : SHUT_RDWR);
}

void set_no_delay(int sock) {
  const int on = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void set_reset_on_close(int sock) {
  // On, with 0 seconds: close() then discards what is still queued and sends a reset, which is why
  // wait_until_delivered has to run before it.
  const linger hard{1, 0};
  ::setsockopt(sock, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

bool unacknowledged_bytes(int sock, int& bytes) {
  // SIOCOUTQ counts bytes not yet acknowledged by the peer's kernel.
  return ::ioctl(sock, SIOCOUTQ, &bytes) == 0;
}

#endif

}  // namespace kavrel::testing::detail
