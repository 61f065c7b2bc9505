#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kavrel {

using header_list = std::vector<std::pair<std::string, std::string>>;

// Headers sent with page and list reads.
header_list headers();

// Headers sent with stream downloads, in the order the site expects.
header_list download_headers();

}  // namespace kavrel
