#pragma once

#include <string>
#include <string_view>

#include "job/settings.h"

namespace kavrel {

class console;
struct stream_files;

// How a stream fetch ended: the answer's status, 200 when the file is whole.
struct stream_result {
  long status = 0;
  bool fetched() const { return status == 200; }
};

// Fetches one stream, `type` "mp3" (audio) or "mp4" (video), into its file
// of `files`, showing its size and progress. A stream refused at once
// writes nothing and its status is returned; one refused when asked for the
// rest keeps what was fetched and is returned the same way. A transfer
// failure throws request_error, a file failure file_error.
stream_result down(const std::string& url, const stream_files& files, std::string_view type,
                   const job_settings& settings, console& out);

}  // namespace kavrel
