#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "media/byte_source.h"
#include "media/stream_kind.h"

namespace kavrel {

// What the box structure of an MP4 file (ISO base media) says about it:
// whether it is whole, and its tracks with their lengths. Read from the box
// headers and the few small boxes that hold these facts; the media data is
// never read. A box of size 0 runs to the end of the file, and is taken
// only as the file's last box, at its top level; a header of zeros (a box
// type of four zero bytes) is a fault wherever it stands, so that a stretch
// of zeros over a box header never reads as a shorter, whole file. Zeros
// within the media data are not seen here: the job's record of the bytes
// written answers for those.

struct mp4_track {
  std::uint32_t id = 0;
  // The stream its handler says it carries; nothing for a track of neither
  // (subtitles, hints).
  std::optional<stream_kind> kind;
  std::uint32_t timescale = 0;
  // The length the track's media header gives, in timescale units.
  std::uint64_t header_duration = 0;
  // The length of its samples in movie fragments, in timescale units.
  std::uint64_t fragment_duration = 0;
  bool fragmented = false;

  // The track's length in seconds, or nothing without a time scale. A
  // fragmented file's media header gives the whole length, the length of
  // the samples before the first fragment, or nothing, depending on the
  // program that wrote it; the larger of the two never counts a sample twice.
  std::optional<double> seconds() const;
};

enum class mp4_fault {
  none,
  unreadable,      // the file could not be opened or read
  cut_short,       // a box runs past the end of the file
  malformed,       // a box smaller than its header, or running past the box that holds it
  too_many_boxes,  // more boxes or tracks than any real file holds
  zeroed_box,      // a box whose type is four zero bytes: a stretch of zeros where a box
                   // begins, as a range never written leaves (or a server sends)
};

struct mp4_facts {
  // The first fault met; reading stops there, and what was read before it
  // is kept.
  mp4_fault fault = mp4_fault::none;
  bool has_index = false;  // a movie box (moov) was found
  std::vector<mp4_track> tracks;
};

// Limits that no real file comes near: a two-hour fragmented stream holds a
// few tens of thousands of boxes and one or two tracks.
inline constexpr std::uint64_t max_mp4_boxes = 1u << 20;
inline constexpr std::size_t max_mp4_tracks = 64;

mp4_facts read_mp4_facts(byte_source& source);

}  // namespace kavrel
