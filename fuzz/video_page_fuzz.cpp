// Feeds arbitrary bytes to the whole video page reader: the lenient HTML
// parse, the title look-up, the character removal and both stream scans.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz/reader_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  if (const auto broken = kavrel::fuzz::check_video_page(page)) {
    std::fprintf(stderr, "video page reader: %s\n", broken->c_str());
    std::abort();
  }
  return 0;
}
