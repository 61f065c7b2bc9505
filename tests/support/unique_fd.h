/*
 * Ties the closing of a descriptor to an object's lifetime, with the closing function fixed in the
 * type, so a file and a socket cannot be swapped by mistake. Closing goes through `reset`. Moving
 * or releasing leaves -1 behind, so the old owner closes nothing.
 */
#pragma once

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <utility>

#include "support/sockets.h"

namespace kavrel::testing {

namespace detail {
inline void close_file(int fd) {
#ifdef _WIN32
  ::_close(fd);
#else
  ::close(fd);
#endif
}
}  // namespace detail

// Owns one file descriptor or socket so no exit path of the test helpers can leak one.
template <void (*close_it)(int)>
class unique_descriptor {
 public:
  unique_descriptor() = default;
  explicit unique_descriptor(int fd) : fd_(fd) {}
  unique_descriptor(unique_descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  unique_descriptor& operator=(unique_descriptor&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  unique_descriptor(const unique_descriptor&) = delete;
  unique_descriptor& operator=(const unique_descriptor&) = delete;
  ~unique_descriptor() { reset(); }

  int get() const { return fd_; }
  // 0 is a valid descriptor, so only negative values count as empty.
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  // Passing the descriptor already held would close it and then keep its number.
  void reset(int fd = -1) {
    if (fd_ >= 0) close_it(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

using unique_fd = unique_descriptor<detail::close_file>;
using unique_socket = unique_descriptor<detail::close_socket>;

}  // namespace kavrel::testing
