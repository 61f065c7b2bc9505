#pragma once

#include <string>
#include <string_view>

namespace kavrel::testing::detail {

// Whole-buffer brotli, as a server sends with Content-Encoding: br. With
// `large_window`, in the large-window extension, which a br answer may not
// use. Throws std::runtime_error if the encoder fails.
std::string brotli(std::string_view data, bool large_window = false);

}  // namespace kavrel::testing::detail
