#pragma once

// The few socket calls the stand-in site makes, the same on Linux and on
// Windows (Winsock). A socket is an int on both: Windows keeps its handles
// within 32 bits so that 32-bit and 64-bit programs can share them.

#include <cstddef>
#include <string_view>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#endif

namespace kavrel::testing::detail {

// Readies the socket library once (Winsock's WSAStartup); nothing on Linux.
void start_sockets();

// A TCP socket that no child program inherits; -1 if none could be had.
int open_tcp_socket();
// The next connection on `listener`, not inherited either; -1 on failure.
int accept_connection(int listener);
void close_socket(int sock);

// At most `size` bytes each; the count moved, 0 when the peer has closed, -1 on failure (an
// interrupted call is tried again). Sending never raises SIGPIPE.
long send_some(int sock, const char* data, std::size_t size);
long receive_some(int sock, char* data, std::size_t size);

// Whether a last failure was "too many open files": the caller pauses before accepting more.
bool out_of_descriptors();

// Waits up to `milliseconds` (negative: no limit) for `sock` to have something to read, or to
// be closed; false when the time ran out or the wait failed.
bool wait_readable(int sock, int milliseconds);

enum class stop_direction { sending, both };
void stop(int sock, stop_direction direction);

void set_no_delay(int sock);
// Makes the next close of `sock` send a TCP reset.
void set_reset_on_close(int sock);

// Bytes sent on `sock` that the peer's system has not acknowledged yet, if this system tells.
bool unacknowledged_bytes(int sock, int& bytes);

}  // namespace kavrel::testing::detail
