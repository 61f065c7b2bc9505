#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>

namespace kavrel::testing::detail {

// Writes all of `data`; false once the peer is gone. Never raises SIGPIPE.
bool send_all(int sock, std::string_view data);

// Where body bytes come from: memory, or an open file (file >= 0) that is sent with sendfile()
// on Linux so large streams stay fast and never sit in our memory (on Windows in pieces through
// a buffer).
struct body_source {
  std::string_view memory;
  int file = -1;
};

// Sends `count` bytes starting at `offset`, in pieces of at most `piece` bytes (0: no limit),
// calling `between` after each piece that is not the last; it returns false to abort.
// The calling thread must have SIGPIPE blocked: sendfile() has no MSG_NOSIGNAL.
bool send_body(int sock, const body_source& src, std::size_t offset, std::size_t count,
               std::size_t piece, const std::function<bool()>& between);

// Waits until the kernel has delivered everything queued on `sock`, so that an abortive close
// right after it cannot discard bytes the test expects the client to receive.
void wait_until_delivered(int sock, std::chrono::milliseconds limit,
                          const std::function<bool()>& keep_waiting);

// Half-closes, then reads and discards until the peer closes or `limit` passes. Closing a
// socket that still has unread input makes the kernel send a reset instead of a FIN, which
// can destroy the tail of an answer the client has not read yet.
void finish_sending_and_drain(int sock, std::chrono::milliseconds limit);

// Makes the next close() of `sock` send a TCP reset.
void arm_reset(int sock);

}  // namespace kavrel::testing::detail
