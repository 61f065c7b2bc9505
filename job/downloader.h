#pragma once

#include <string>

#include "job/settings.h"

namespace kavrel {

class console;

enum class job_result { finished, failed };

// One video from its two stream addresses to a finished file, named after
// `title` (job/file_names.h; a shortened name is said on `out` before the
// first size line). Returns failed when a stream was refused or the join did
// not work; the files fetched so far are kept. A transfer failure throws
// request_error, a file-system failure file_error; a stream that does not
// fit on the disk no_space_error, leaving neither stream file behind. `settings.listener` is told as each stream's download
// ends and as the join starts and ends.
job_result downloader(const std::string& title, const std::string& mp3, const std::string& mp4,
                      const job_settings& settings, console& out);

// Looks for ffmpeg once, for all the jobs of a command: when found, its path
// goes into `settings.ffmpeg`; if not, says so on `out` and returns false.
bool ffmpeg_ready(console& out, job_settings& settings);

}  // namespace kavrel
