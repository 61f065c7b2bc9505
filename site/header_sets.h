#pragma once

#include <string_view>

#include "net/http.h"

namespace kavrel {

// Headers sent with page and list reads.
header_list headers();

// Headers sent with stream downloads, in the order the site expects, for the
// site at `origin`.
header_list download_headers(std::string_view origin);

}  // namespace kavrel
