#pragma once

#include <string>
#include <string_view>

namespace kavrel::testing::detail {

// Whole-buffer brotli, as a server sends with Content-Encoding: br. Throws
// std::runtime_error if the encoder fails.
std::string brotli(std::string_view data);

}  // namespace kavrel::testing::detail
