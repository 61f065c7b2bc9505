#pragma once

#include <string>

#include "job/settings.h"
#include "media/joined_file_check.h"
#include "media/stream_kind.h"

namespace kavrel {

class console;
struct stream_files;

// How a stream's download ended: its file is complete, or the site refused
// it, answering `refused_status` (kept for the line that says so). A
// complete stream's `written` says what its file must hold and whether
// each byte of it was written, for the join's check: complete is what the
// transfer said, `written` what reached the file.
struct stream_result {
  enum class ending { complete, refused };
  ending how = ending::complete;
  long refused_status = 0;
  stream_written written{};

  bool complete() const { return how == ending::complete; }
};

// Fetches the stream of `kind` into its file of `files`, showing its size
// and progress. A stream refused at once writes nothing; one refused when
// asked for the rest keeps what was fetched. A transfer failure throws
// request_error, a file failure file_error.
stream_result down(const std::string& url, const stream_files& files, stream_kind kind,
                   const job_settings& settings, console& out);

}  // namespace kavrel
