#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace kavrel::testing {

// A file of the test's own that a console or an error report writes to, in
// place of the program's standard output or standard error, read back
// exactly as it was written. The file is removed when closed.
class written_file {
 public:
  // A fresh file in the system's temporary folder.
  written_file();
  explicit written_file(const std::filesystem::path& path);
  ~written_file();
  written_file(const written_file&) = delete;
  written_file& operator=(const written_file&) = delete;

  std::FILE* get() const { return file_; }

  // What was written since the last take (or since the file was opened).
  std::string take();
  // Forgets what was written so far: the next take starts here.
  void skip() { take(); }

 private:
  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
  long taken_ = 0;
};

}  // namespace kavrel::testing
