#pragma once

#include <string>
#include <string_view>

namespace kavrel {

class console;

// How a stream fetch ended: the answer's status, 200 when the file is whole.
struct stream_result {
  long status = 0;
  bool fetched() const { return status == 200; }
};

// Fetches one stream into the temp folder as base_name + "." + type, showing
// its size and progress. A status other than 200 writes nothing and is
// returned; a transfer or file failure throws request_error.
stream_result down(const std::string& url, const std::string& base_name, std::string_view type,
                   console& out);

}  // namespace kavrel
