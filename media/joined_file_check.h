#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "media/stream_kind.h"

namespace kavrel {

// Why a joined file is not whole: what is wrong, with the numbers that say
// how, so that the job can word it for a person; detail() gives it in a few
// English words for the detail line.
struct join_fault {
  enum class kind {
    unreadable,       // the file could not be opened or read
    cut_short,        // a box runs past its end
    malformed,        // its box structure is broken
    too_many_boxes,   // more boxes than a video holds
    no_index,         // no movie box (moov)
    no_track,         // no track of `track`'s kind
    several_tracks,   // `tracks` tracks of `track`'s kind
    no_time_scale,    // the track of `track`'s kind has no time scale
    track_too_short,  // that track lasts `seconds` where its stream lasts `stream_seconds`
  };
  kind what = kind::unreadable;
  stream_kind track = stream_kind::video;
  std::size_t tracks = 0;
  double seconds = 0;
  double stream_seconds = 0;

  std::string detail() const;
};

// Whether the file ffmpeg joined holds both streams whole: its boxes all lie
// within it, its index (moov) is there, it has exactly one video and one
// audio track, and each lasts about as long as the stream it came from.
// Returns why not, or nothing when the file is whole. Only box headers and
// the few small boxes that give these facts are read, never the media data.
std::optional<join_fault> joined_file_fault(const std::filesystem::path& joined,
                                            const std::filesystem::path& video_stream,
                                            const std::filesystem::path& audio_stream);

}  // namespace kavrel
