// Feeds arbitrary bytes to the ranking list reader.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz/reader_checks.h"

// The view takes its length from size, so zero bytes in the input are kept and no terminator is
// needed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  if (const auto broken = kavrel::fuzz::check_list_links(page)) {
    std::fprintf(stderr, "list reader: %s\n", broken->c_str());
    // Aborting is how libFuzzer learns that this input failed.
    std::abort();
  }
  return 0;
}
