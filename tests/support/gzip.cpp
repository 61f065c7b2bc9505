#include "support/gzip.h"

#include <zlib.h>

#include <limits>
#include <stdexcept>
#include <string>

namespace kavrel::testing::detail {

std::string gzip(std::string_view data) {
  // One deflate call takes a 32-bit length; test pages are far smaller.
  if (data.size() > std::numeric_limits<uInt>::max()) throw std::runtime_error("gzip: too large");
  z_stream zs{};
  // 15 + 16: largest window, and the +16 asks zlib for a gzip header and trailer.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw std::runtime_error("gzip: deflateInit2 failed");
  }
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  const auto produced = zs.total_out;
  deflateEnd(&zs);
  // deflateBound guarantees room for a single Z_FINISH call.
  if (rc != Z_STREAM_END) throw std::runtime_error("gzip: deflate failed");
  out.resize(produced);
  return out;
}

namespace {

constexpr std::size_t bomb_piece = 1024 * 1024;

int window_bits(deflate_framing framing) {
  switch (framing) {
    case deflate_framing::gzip:
      return 15 + 16;
    case deflate_framing::zlib:
      return 15;
    case deflate_framing::raw:
      break;
  }
  return -15;
}

// What the encoder makes of one more piece of zeros, ending at a byte
// boundary (a sync flush), so that the output can be repeated as it is.
std::string flushed_piece(z_stream& zs, const std::string& zeros) {
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
  zs.avail_in = static_cast<uInt>(zeros.size());
  std::string out;
  do {
    char buffer[64 * 1024];
    zs.next_out = reinterpret_cast<Bytef*>(buffer);
    zs.avail_out = sizeof buffer;
    if (deflate(&zs, Z_SYNC_FLUSH) == Z_STREAM_ERROR)
      throw std::runtime_error("deflate_bomb: deflate failed");
    out.append(buffer, sizeof buffer - zs.avail_out);
  } while (zs.avail_out == 0);
  return out;
}

void append_little_endian(std::string& out, std::uint32_t value) {
  for (int byte = 0; byte < 4; ++byte) out += static_cast<char>((value >> (8 * byte)) & 0xff);
}

void append_big_endian(std::string& out, std::uint32_t value) {
  for (int byte = 3; byte >= 0; --byte) out += static_cast<char>((value >> (8 * byte)) & 0xff);
}

}  // namespace

std::string deflate_bomb(std::uint64_t zeros, deflate_framing framing) {
  const std::string piece_of_zeros(bomb_piece, '\0');
  const std::uint64_t pieces = (zeros + bomb_piece - 1) / bomb_piece;
  z_stream zs{};
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits(framing), 9,
                   Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflate_bomb: deflateInit2 failed");
  std::string out, last;
  std::uint64_t made = 0;
  // Once the window holds nothing but zeros, the encoder has nothing new to say.
  while (made < pieces) {
    std::string piece = flushed_piece(zs, piece_of_zeros);
    ++made;
    out += piece;
    if (piece == last) break;
    last = std::move(piece);
  }
  deflateEnd(&zs);
  for (; made < pieces; ++made) out += last;
  // The last block: empty, fixed codes, final.
  out += std::string("\x03\x00", 2);
  const auto piece_length = static_cast<z_off_t>(bomb_piece);
  const auto* piece_bytes = reinterpret_cast<const Bytef*>(piece_of_zeros.data());
  const uLong piece_crc = crc32(0, piece_bytes, static_cast<uInt>(bomb_piece));
  const uLong piece_adler = adler32(1, piece_bytes, static_cast<uInt>(bomb_piece));
  uLong crc = crc32(0, nullptr, 0), adler = adler32(0, nullptr, 0);
  for (std::uint64_t piece = 0; piece < pieces; ++piece) {
    if (framing == deflate_framing::gzip) crc = crc32_combine(crc, piece_crc, piece_length);
    if (framing == deflate_framing::zlib)
      adler = adler32_combine(adler, piece_adler, piece_length);
  }
  if (framing == deflate_framing::gzip) {
    append_little_endian(out, static_cast<std::uint32_t>(crc));
    append_little_endian(out, static_cast<std::uint32_t>(pieces * bomb_piece));
  }
  if (framing == deflate_framing::zlib) append_big_endian(out, static_cast<std::uint32_t>(adler));
  return out;
}

}  // namespace kavrel::testing::detail
