#pragma once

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

}  // namespace kavrel
