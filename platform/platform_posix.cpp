#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "platform/platform.h"

extern char** environ;

namespace kavrel::platform {

std::optional<std::filesystem::path> find_program(std::string_view name) {
  const char* search_path = std::getenv("PATH");
  if (!search_path || name.empty()) return std::nullopt;
  std::string_view folders(search_path);
  while (true) {
    const auto colon = folders.find(':');
    const std::string_view folder = folders.substr(0, colon);
    // An empty entry means the working directory.
    const std::filesystem::path candidate =
        std::filesystem::path(folder.empty() ? "." : std::string(folder)) / std::string(name);
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error) &&
        ::access(candidate.c_str(), X_OK) == 0)
      // Absolute, so that a relative PATH entry still means what it meant
      // here when the program is started in another folder.
      return std::filesystem::absolute(candidate, error);
    if (colon == std::string_view::npos) return std::nullopt;
    folders.remove_prefix(colon + 1);
  }
}

program_end run_program(const std::filesystem::path& executable,
                        const std::vector<std::string>& arguments,
                        const std::filesystem::path& working_directory) {
  // Everything the child needs is made before the fork: between fork and
  // exec only calls that are safe in a copy of a threaded process run.
  const std::string program_name = executable.filename().string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program_name.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const char* const program = executable.c_str();
  const char* const folder = working_directory.c_str();
  const bool change_folder = !working_directory.empty();

  // The child reports why it could not start through this pipe; exec closes
  // it, so reading nothing means the program started.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return {};
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return {};
  }
  if (child == 0) {
    ::close(report[0]);
    // Killed with its parent: an ffmpeg left running after Kavrel was killed
    // would go on writing a file that a later run has already finished. The
    // signal follows the thread that forked, which waits below for the
    // child's end. A parent that died before the request was made is seen
    // by the parent's id having changed.
    int failure = 0;
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) failure = errno;
    if (failure == 0 && ::getppid() != parent) ::_exit(127);
    if (failure == 0) {
      const int null_input = ::open("/dev/null", O_RDONLY);
      if (null_input < 0 || ::dup2(null_input, STDIN_FILENO) < 0) failure = errno;
      if (null_input > STDIN_FILENO) ::close(null_input);
    }
    if (failure == 0 && change_folder && ::chdir(folder) != 0) failure = errno;
    if (failure == 0) {
      ::execve(program, argv.data(), environ);
      failure = errno;
    }
    [[maybe_unused]] const auto written = ::write(report[1], &failure, sizeof failure);
    ::_exit(127);
  }
  ::close(report[1]);
  int failure = 0;
  ssize_t got;
  while ((got = ::read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);

  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return {};
  }
  if (got > 0) return {};
  if (WIFEXITED(status))
    return {program_end::kind::exited, static_cast<std::uint32_t>(WEXITSTATUS(status))};
  if (WIFSIGNALED(status))
    return {program_end::kind::stopped, static_cast<std::uint32_t>(WTERMSIG(status))};
  return {};
}

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_from_path(const std::filesystem::path& path) {
  return path.string();  // paths are UTF-8 bytes here already
}

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to,
                  std::error_code& error) {
  std::filesystem::rename(from, to, error);
}

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

bool is_terminal(std::FILE* stream) {
  return ::isatty(::fileno(stream)) == 1;
}

void prepare_console() {}

}  // namespace kavrel::platform
