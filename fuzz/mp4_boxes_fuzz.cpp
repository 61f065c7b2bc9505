// Feeds arbitrary bytes to the MP4 box reader, as a joined file or a stream
// file might hold them.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz/mp4_box_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  if (const auto broken = kavrel::fuzz::check_mp4_facts(file)) {
    std::fprintf(stderr, "box reader: %s\n", broken->c_str());
    std::abort();
  }
  return 0;
}
