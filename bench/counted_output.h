#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>

namespace kavrel::bench {

// Standard output as the job's console writes to it, counting the bytes that
// go through where the system lets a FILE* be built over a function
// (glibc's fopencookie); elsewhere standard output itself, uncounted.
class counted_output {
 public:
  counted_output();
  ~counted_output();
  counted_output(const counted_output&) = delete;
  counted_output& operator=(const counted_output&) = delete;

  std::FILE* file() const { return file_; }
  // What went through, or nothing where it is not counted.
  std::optional<std::uint64_t> bytes() const;

 private:
  std::FILE* file_ = nullptr;
  std::uint64_t bytes_ = 0;
  friend struct counted_output_access;
};

}  // namespace kavrel::bench
