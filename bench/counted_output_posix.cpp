/*
 * Routes a stdio stream to standard output through a write hook that adds each flushed block to
 * the owning object's counter.
 */
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "bench/counted_output.h"

namespace kavrel::bench {

struct counted_output_access {
  static ssize_t write(void* cookie, const char* data, size_t size) {
    auto& self = *static_cast<counted_output*>(cookie);
    self.bytes_ += size;
    std::size_t done = 0;
    // One write may take only part: 1000 of 4096 bytes leaves 3096 to send from data + 1000.
    while (done < size) {
      const ssize_t written = ::write(STDOUT_FILENO, data + done, size - done);
      if (written < 0) {
        if (errno == EINTR) continue;
        return done > 0 ? static_cast<ssize_t>(done) : -1;
      }
      done += static_cast<std::size_t>(written);
    }
    return static_cast<ssize_t>(size);
  }
};

counted_output::counted_output() {
  const cookie_io_functions_t functions{nullptr, &counted_output_access::write, nullptr, nullptr};
  file_ = fopencookie(this, "w", functions);
  if (file_ == nullptr) throw std::runtime_error("cannot open the counted output");
  // As glibc buffers a pipe on standard output.
  std::setvbuf(file_, nullptr, _IOFBF, 4096);
}

// Flushes the rest through the hook while bytes_ still exists; with no close hook, the descriptor
// stays open.
counted_output::~counted_output() { std::fclose(file_); }

// Bytes still in the stream's buffer are missing here until it is flushed.
std::optional<std::uint64_t> counted_output::bytes() const { return bytes_; }

}  // namespace kavrel::bench
