#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kavrel::testing::detail {

// Whole-buffer brotli, as a server sends with Content-Encoding: br. With
// `large_window`, in the large-window extension, which a br answer may not
// use. Throws std::runtime_error if the encoder fails.
std::string brotli(std::string_view data, bool large_window = false);

// A compression bomb: a whole, valid br body that decodes to at least
// `zeros` zero bytes (a whole number of 16 MiB pieces), some 26 bytes on the
// wire for each piece: 16 KiB for ten gigabytes. Made in a fraction of a
// second whatever its size: once the encoder's output for a piece of zeros
// repeats, it is repeated instead of made.
std::string brotli_bomb(std::uint64_t zeros);

}  // namespace kavrel::testing::detail
