#pragma once

#include <string>

#include "job/settings.h"
#include "media/stream_kind.h"

namespace kavrel {

class console;
struct stream_files;

// How a stream's download ended: its file is whole, or the site refused it,
// answering `refused_status` (kept for the line that says so).
struct stream_result {
  enum class ending { complete, refused };
  ending how = ending::complete;
  long refused_status = 0;

  bool complete() const { return how == ending::complete; }
};

// Fetches the stream of `kind` into its file of `files`, showing its size
// and progress. A stream refused at once writes nothing; one refused when
// asked for the rest keeps what was fetched. A transfer failure throws
// request_error, a file failure file_error.
stream_result down(const std::string& url, const stream_files& files, stream_kind kind,
                   const job_settings& settings, console& out);

}  // namespace kavrel
