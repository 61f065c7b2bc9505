#pragma once

#include <string>
#include <string_view>

namespace kavrel {

// Text typed by the user, made safe to stand in an address: spaces, control
// characters and every non-ASCII byte are percent-encoded (UTF-8, as browsers
// do); everything else is kept as typed.
std::string encode_for_address(std::string_view typed);

}  // namespace kavrel
