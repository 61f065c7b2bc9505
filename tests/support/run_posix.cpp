#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/media.h"
#include "support/unique_fd.h"

extern char** environ;

namespace kavrel::testing {
namespace {

struct pipe_pair {
  unique_fd read_end, write_end;
};

pipe_pair make_pipe() {
  int fds[2];
  // Close-on-exec so the child keeps only the ends dup2'ed onto its stdout/stderr; a stray
  // write end in the child would keep our reads from ever seeing end-of-file.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
  }
  return {unique_fd(fds[0]), unique_fd(fds[1])};
}

class spawn_actions {
 public:
  spawn_actions() { posix_spawn_file_actions_init(&a_); }
  ~spawn_actions() { posix_spawn_file_actions_destroy(&a_); }
  spawn_actions(const spawn_actions&) = delete;
  spawn_actions& operator=(const spawn_actions&) = delete;
  posix_spawn_file_actions_t* get() { return &a_; }

 private:
  posix_spawn_file_actions_t a_;
};

// Reads both pipes together: reading one to the end first can deadlock when the child fills
// the other one.
void read_both(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = 2;
  char buf[16384];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fds[i].fd = -1;  // poll ignores negative fds
        --open;
      } else {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      }
    }
  }
}

}  // namespace

run_result run_and_capture(const std::vector<std::string>& argv) {
  if (argv.empty()) throw std::runtime_error("run_and_capture: empty argv");
  pipe_pair out = make_pipe();
  pipe_pair err = make_pipe();

  spawn_actions actions;
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(actions.get(), out.write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(actions.get(), err.write_end.get(), STDERR_FILENO);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, args[0], actions.get(), nullptr, args.data(), environ);
  if (rc != 0) {
    throw std::runtime_error("cannot start " + argv.front() + ": " + std::strerror(rc));
  }
  // Only the child may hold the write ends now, so the reads end when it exits.
  out.write_end.reset();
  err.write_end.reset();

  run_result r;
  read_both(out.read_end.get(), err.read_end.get(), r.out, r.err);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

std::string host_path(const std::filesystem::path& file) {
  return file.string();
}

}  // namespace kavrel::testing
