#pragma once

#include <string>
#include <string_view>

namespace kavrel::testing::detail {

// Whole-buffer gzip (RFC 1952 framing, not raw deflate), as a server sends with
// Content-Encoding: gzip. Throws std::runtime_error if zlib fails.
std::string gzip(std::string_view data);

}  // namespace kavrel::testing::detail
