#pragma once

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

namespace kavrel::testing {

// Somewhere for a console to write, a pipe or a pseudo-terminal, and a
// thread that reads the other end as it fills, as a reader of the pipe or a
// terminal would; a writer that got ahead of it would block.
class output_reader {
 public:
  enum class kind { pipe, terminal };

  explicit output_reader(kind shape) {
    int ends[2];
    if (shape == kind::pipe) {
      if (::pipe(ends) != 0) throw std::runtime_error("cannot make a pipe");
      read_fd_ = ends[0];
      write_fd_ = ends[1];
    } else {
      if (::openpty(&read_fd_, &write_fd_, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error("cannot open a pseudo-terminal");
      // Bytes as the program wrote them: no line feed turned into CR LF.
      termios settings{};
      ::tcgetattr(write_fd_, &settings);
      ::cfmakeraw(&settings);
      ::tcsetattr(write_fd_, TCSANOW, &settings);
    }
    file_ = ::fdopen(write_fd_, "w");
    if (file_ == nullptr) throw std::runtime_error("cannot open the writing end");
    reader_ = std::thread([this] { read_all(); });
  }

  ~output_reader() {
    if (reader_.joinable()) finish();
    ::close(read_fd_);
  }
  output_reader(const output_reader&) = delete;
  output_reader& operator=(const output_reader&) = delete;

  std::FILE* file() const { return file_; }
  int write_fd() const { return write_fd_; }

  // Closes the writing end and returns all that came through it. A child
  // process that holds a copy of that end must have ended first.
  std::string finish() {
    std::fclose(file_);
    reader_.join();
    return text_;
  }

 private:
  void read_all() {
    char piece[65536];
    while (true) {
      const ssize_t got = ::read(read_fd_, piece, sizeof piece);
      if (got > 0) {
        text_.append(piece, static_cast<std::size_t>(got));
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else {
        return;  // end of the pipe; EIO once no one holds the terminal open
      }
    }
  }

  int read_fd_ = -1, write_fd_ = -1;
  std::FILE* file_ = nullptr;
  std::string text_;
  std::thread reader_;
};

}  // namespace kavrel::testing
