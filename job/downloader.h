#pragma once

#include <string>
#include <vector>

#include "job/settings.h"

namespace kavrel {

class console;

enum class job_result { finished, failed };

// Other addresses of the same two streams, each tried in order when the one
// before it failed for good, each as a fresh stream from its start.
struct stream_backups {
  std::vector<std::string> audio{}, video{};
};

// One video from its two stream addresses to a finished file, named after
// `title` (job/file_names.h; a shortened name is said on `out` before the
// first size line). A stream whose address is refused or fails for good is
// fetched from its next backup address, saying so on `out`; a full disk or
// a file-system failure is not the address's fault and is never moved on
// from. Returns failed when a stream was refused at its last address or the
// join did not work; the files fetched so far are kept. A transfer failure
// at the last address throws request_error, a file-system failure
// file_error; a stream that does not fit on the disk no_space_error,
// leaving neither stream file behind. `settings.listener` is told as each
// stream's download ends and as the join starts and ends.
job_result downloader(const std::string& title, const std::string& mp3, const std::string& mp4,
                      const job_settings& settings, console& out,
                      const stream_backups& backups = {});

// Looks for ffmpeg once, for all the jobs of a command: when found, its path
// goes into `settings.ffmpeg`; if not, says so on `out` and returns false.
bool ffmpeg_ready(console& out, job_settings& settings);

}  // namespace kavrel
