#include "support/brotli.h"

#include <brotli/encode.h>

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace kavrel::testing::detail {

std::string brotli(std::string_view data, bool large_window) {
  const std::unique_ptr<BrotliEncoderState, decltype(&BrotliEncoderDestroyInstance)> encoder(
      BrotliEncoderCreateInstance(nullptr, nullptr, nullptr), &BrotliEncoderDestroyInstance);
  if (!encoder) throw std::runtime_error("brotli: no encoder");
  // Quality 9 of 11: the top ones are slow, and any quality is the same format.
  BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_QUALITY, 9);
  if (large_window) BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_LARGE_WINDOW, 1);
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 64, '\0');
  auto next_in = reinterpret_cast<const std::uint8_t*>(data.data());
  std::size_t avail_in = data.size();
  auto next_out = reinterpret_cast<std::uint8_t*>(out.data());
  std::size_t avail_out = out.size();
  if (!BrotliEncoderCompressStream(encoder.get(), BROTLI_OPERATION_FINISH, &avail_in, &next_in,
                                   &avail_out, &next_out, nullptr) ||
      !BrotliEncoderIsFinished(encoder.get())) {
    throw std::runtime_error("brotli: BrotliEncoderCompressStream failed");
  }
  out.resize(out.size() - avail_out);
  return out;
}

}  // namespace kavrel::testing::detail
