#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kavrel::testing::detail {

// Whole-buffer gzip (RFC 1952 framing, not raw deflate), as a server sends with
// Content-Encoding: gzip. Throws std::runtime_error if zlib fails.
std::string gzip(std::string_view data);

// How deflate data is framed: gzip (Content-Encoding: gzip), the zlib
// wrapper (deflate, as meant), or none (deflate, as some servers send it).
enum class deflate_framing { gzip, zlib, raw };

// A compression bomb: a whole, valid body that decodes to at least `zeros`
// zero bytes (a whole number of mebibytes), about a thousandth of that on
// the wire, as deflate allows no better. Made in milliseconds whatever its
// size: once the encoder's output for a mebibyte of zeros repeats, it is
// repeated instead of made, and the checksum is computed without the data.
std::string deflate_bomb(std::uint64_t zeros, deflate_framing framing = deflate_framing::gzip);

}  // namespace kavrel::testing::detail
