#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/stand_in_site.h"

namespace kavrel::testing::detail {

// Reads one request head from `fd`, up to and including the blank line; anything after it (a
// body) is left unread. nullopt if the peer goes away first or sends something unparsable.
std::optional<recorded_request> read_request(int fd);

// First header named `name` (ASCII case-insensitive), if any.
std::optional<std::string_view> find_header(
    const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name);

// "bytes=N-" or "bytes=N-M". Suffix ranges and lists are not understood: nullopt, and the
// caller then answers with the whole body as a real server may.
struct byte_range {
  std::size_t first;
  std::optional<std::size_t> last;
};
std::optional<byte_range> parse_range(std::string_view value);

std::string_view reason_phrase(int status);

}  // namespace kavrel::testing::detail
