#include "support/brotli.h"

#include <brotli/encode.h>

#include <cstdint>
#include <stdexcept>

namespace kavrel::testing::detail {

std::string brotli(std::string_view data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
  std::size_t size = out.size();
  // Quality 9 of 11: the top ones are slow, and any quality is the same format.
  if (out.empty() ||
      !BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli: BrotliEncoderCompress failed");
  }
  out.resize(size);
  return out;
}

}  // namespace kavrel::testing::detail
