#pragma once

#include <string>
#include <vector>

#include "job/settings.h"
#include "job/stream_download.h"

namespace kavrel {

class console;
struct stream_files;

// The two streams of a video and where they were last asked for.
struct both_streams {
  stream_result audio, video;
  std::string audio_used, video_used;
};

// One stream's addresses: its own, then its backups in turn.
struct stream_addresses {
  const std::string& first;
  const std::vector<std::string>& backups;
};

// Fetches both streams at once, on one thread and one session, each from
// its address or, when that is refused or fails for good, from its next
// backup (a fresh stream from its start, said on the console); a full disk
// or a file failure is never moved on from. The console is what fetching
// them one after the other, the audio first, would show: the video's
// lines are held while the audio's section is on screen. So is every
// outcome: the listener hears of the audio's end, then of the video's; a
// failure of the audio ends the video at once and is thrown, leaving no
// video stream file; a failure of the video is thrown once the audio has
// ended as it would have; a full disk ends both at once, naming the
// stream that did not fit and leaving neither file.
both_streams fetch_both(stream_addresses audio, stream_addresses video, const stream_files& files,
                        const job_settings& settings, console& out);

}  // namespace kavrel
