/*
 * Gives a test a real file to write into and hands its contents back in portions. One stream
 * serves both writing and reading, so `take` has to flush and seek before it reads. It starts
 * where the last take ended and leaves the position at the end for the next write.
 */
#include "support/written_file.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <random>
#include <stdexcept>
#include <system_error>

#include "platform/platform.h"

namespace kavrel::testing {

namespace {

std::filesystem::path fresh_path() {
#ifdef _WIN32
  const int process = ::_getpid();
#else
  const int process = ::getpid();
#endif
  // The process id keeps test programs running side by side apart, the random number the files
  // within one.
  std::random_device random;
  return std::filesystem::temp_directory_path() /
         ("kavrel-written-" + std::to_string(process) + "-" + std::to_string(random()) + ".txt");
}

}  // namespace

written_file::written_file() : written_file(fresh_path()) {}

written_file::written_file(const std::filesystem::path& path)
    : path_(path), file_(platform::open_file(path, "w+b")) {
  // Throwing here means the destructor does not run, so it never closes a null file.
  if (file_ == nullptr)
    throw std::runtime_error("cannot open " + platform::utf8_from_path(path) + " for writing");
}

written_file::~written_file() {
  std::fclose(file_);
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

std::string written_file::take() {
  std::fflush(file_);
  std::fseek(file_, taken_, SEEK_SET);
  std::string text;
  char piece[4096];
  std::size_t got = 0;
  while ((got = std::fread(piece, 1, sizeof piece, file_)) > 0) text.append(piece, got);
  taken_ += static_cast<long>(text.size());
  // Writing goes on at the end; a stream read to its end may be written at
  // once only after a seek.
  std::fseek(file_, 0, SEEK_END);
  return text;
}

}  // namespace kavrel::testing
