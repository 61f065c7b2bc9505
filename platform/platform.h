#pragma once

// What differs between the systems Kavrel runs on. One implementation file
// per system (platform_posix.cpp, platform_windows.cpp); nothing outside this
// folder asks which system it runs on.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel::platform {

// The program that starting `name` by name would start: on Linux the first
// executable file of that name in the folders of PATH; on Windows the
// program's own folder first, then the folders of PATH, trying each ending
// of PATHEXT.
std::optional<std::filesystem::path> find_program(std::string_view name);

// How a program that run_program ran came to its end.
struct program_end {
  enum class kind {
    not_started,  // it could not be started at all
    exited,       // it ended itself: `code` is its exit status
    stopped,      // something ended it: `code` is the signal (Linux), or the
                  // NTSTATUS code of a crash or of a kill that gave one (Windows)
  };
  kind how = kind::not_started;
  std::uint32_t code = 0;

  bool exited_with(int status) const {
    return how == kind::exited && code == static_cast<std::uint32_t>(status);
  }
  bool operator==(const program_end&) const = default;
};

// Runs `executable` with `arguments`, each reaching the program as one whole
// argument whatever characters it holds, with no command interpreter, in
// `working_directory`, with standard input from the null device, and waits
// for its end. The program dies with this one: if this process is killed
// while it runs, the system ends it too, so that no child goes on writing
// after its parent is gone.
program_end run_program(const std::filesystem::path& executable,
                        const std::vector<std::string>& arguments,
                        const std::filesystem::path& working_directory);

// A path from UTF-8 text, and back, whatever the system's own encoding.
std::filesystem::path path_from_utf8(std::string_view text);
std::string utf8_from_path(const std::filesystem::path& path);

// Opens a file by a path that may hold any character (fopen modes).
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// Gives the file `from` the name `to` in one step, replacing a file of that
// name if there is one (as POSIX rename does; Windows' own rename would
// refuse). Sets `error` when it could not.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to,
                  std::error_code& error);

// Whether the stream is shown to a person: a terminal on Linux, a console
// window on Windows.
bool is_terminal(std::FILE* stream);

// Readies standard output for the program's UTF-8 text; once, at start.
void prepare_console();

}  // namespace kavrel::platform
