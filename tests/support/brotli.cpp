#include "support/brotli.h"

#include <brotli/encode.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace kavrel::testing::detail {

namespace {

using encoder_state = std::unique_ptr<BrotliEncoderState, decltype(&BrotliEncoderDestroyInstance)>;

encoder_state new_encoder() {
  encoder_state encoder(BrotliEncoderCreateInstance(nullptr, nullptr, nullptr),
                        &BrotliEncoderDestroyInstance);
  if (!encoder) throw std::runtime_error("brotli: no encoder");
  return encoder;
}

// What the encoder makes of `data` with `operation`, all of it.
std::string encoded(BrotliEncoderState* encoder, BrotliEncoderOperation operation,
                    std::string_view data) {
  auto next_in = reinterpret_cast<const std::uint8_t*>(data.data());
  std::size_t avail_in = data.size();
  std::string out;
  do {
    std::uint8_t buffer[64 * 1024];
    std::uint8_t* next_out = buffer;
    std::size_t avail_out = sizeof buffer;
    if (!BrotliEncoderCompressStream(encoder, operation, &avail_in, &next_in, &avail_out,
                                     &next_out, nullptr))
      throw std::runtime_error("brotli: BrotliEncoderCompressStream failed");
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - avail_out);
  } while (avail_in > 0 || BrotliEncoderHasMoreOutput(encoder) ||
           (operation == BROTLI_OPERATION_FINISH && !BrotliEncoderIsFinished(encoder)));
  return out;
}

}  // namespace

std::string brotli(std::string_view data, bool large_window) {
  const encoder_state encoder = new_encoder();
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

std::string brotli_bomb(std::uint64_t zeros) {
  constexpr std::size_t piece = 16 * 1024 * 1024;
  const std::string piece_of_zeros(piece, '\0');
  const std::uint64_t pieces = (zeros + piece - 1) / piece;
  const encoder_state encoder = new_encoder();
  // A middle quality: the low ones make long output of zeros, the top ones are slow.
  BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_QUALITY, 3);
  std::string out, last;
  std::uint64_t made = 0;
  // A flush ends each piece at a byte boundary; once the window holds
  // nothing but zeros, the encoder has nothing new to say.
  while (made < pieces) {
    std::string flushed = encoded(encoder.get(), BROTLI_OPERATION_FLUSH, piece_of_zeros);
    ++made;
    out += flushed;
    if (flushed == last) break;
    last = std::move(flushed);
  }
  for (; made < pieces; ++made) out += last;
  out += encoded(encoder.get(), BROTLI_OPERATION_FINISH, {});
  return out;
}

}  // namespace kavrel::testing::detail
