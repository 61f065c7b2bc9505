#pragma once

#include <cstddef>
#include <cstdint>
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
    // What is wrong with the stream file of `track`, the join's input:
    stream_unwritten,  // its byte at `offset` (of `written_bytes`) never arrived
    stream_changed,    // it holds `file_bytes` where `written_bytes` were written
    stream_zeroed,     // a stretch of zeros stands where one of its boxes begins
    stream_malformed,  // its box structure is broken
  };
  kind what = kind::unreadable;
  stream_kind track = stream_kind::video;
  std::size_t tracks = 0;
  double seconds = 0;
  double stream_seconds = 0;
  std::uint64_t offset = 0;
  std::uint64_t file_bytes = 0;
  std::uint64_t written_bytes = 0;

  std::string detail() const;
};

// What the download knows of a stream file it wrote: the length the file
// must have (the length announced, or for an encoded stream what its
// decoding gave) and the first byte of it that never arrived, if any. A
// stream file cannot vouch for its own length: a stretch that was never
// written reads as zeros, and zeros over a box header would make it a
// shorter stream that ffmpeg joins whole.
struct stream_written {
  std::uint64_t length = 0;
  std::optional<std::uint64_t> first_gap = std::nullopt;
};

// A stream file given to the join, with what its download knows of it;
// nothing for a file from elsewhere (a benchmark's), which is then read
// alone.
struct joined_stream {
  std::filesystem::path file;
  std::optional<stream_written> written = std::nullopt;
};

// Whether the file ffmpeg joined holds both streams whole. Each stream
// first: every byte of it written and its file still of that length, and
// its boxes whole, with no header of zeros, when it is an MP4 (a stream in
// another format is taken as it is). Then the joined file: its boxes all
// lie within it, its index (moov) is there, it has exactly one video and
// one audio track, and each lasts about as long as the stream it came from.
// Returns why not, or nothing when the file is whole. Only box headers and
// the few small boxes that give these facts are read, never the media data.
std::optional<join_fault> joined_file_fault(const std::filesystem::path& joined,
                                            const joined_stream& video,
                                            const joined_stream& audio);

}  // namespace kavrel
