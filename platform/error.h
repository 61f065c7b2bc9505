#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace kavrel {

// Every failure the program reports. The message (what()) is the whole
// English sentence, naming what failed and why; the types derived from it
// keep the pieces apart as well, so that a caller can decide on the kind and
// word it for the user in its own language.
class error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A step on the file system that did not work.
class file_error : public error {
 public:
  enum class operation { create_folder, create_file, write_file };

  // The message reads "cannot <operation> <path>: <reason>".
  file_error(operation step, std::filesystem::path path, std::error_code code);

  operation step() const { return step_; }
  const std::filesystem::path& path() const { return path_; }
  std::error_code code() const { return code_; }

 private:
  operation step_;
  std::filesystem::path path_;
  std::error_code code_;
};

// A file that did not fit on its disk (std::errc::no_space_on_device): how
// many bytes it needed in all and how many were free for it when it began.
class no_space_error : public file_error {
 public:
  no_space_error(std::filesystem::path path, std::uintmax_t needed, std::uintmax_t free);

  std::uintmax_t needed() const { return needed_; }
  std::uintmax_t free() const { return free_; }
  // The file error's sentence with both sizes after it.
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
  std::uintmax_t needed_, free_;
};

}  // namespace kavrel
