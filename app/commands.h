#pragma once

#include <string>

namespace kavrel {

// Downloads the video whose number was typed.
void method_av(const std::string& av);

}  // namespace kavrel
