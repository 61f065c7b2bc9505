#include "media/joined_file_check.h"

#include <cstdio>
#include <vector>

#include "media/byte_source.h"
#include "media/mp4_boxes.h"

namespace kavrel {

namespace {

std::vector<const mp4_track*> tracks_of(const mp4_facts& facts, stream_kind kind) {
  std::vector<const mp4_track*> found;
  for (const auto& track : facts.tracks)
    if (track.kind == kind) found.push_back(&track);
  return found;
}

std::optional<join_fault> structure_fault(const mp4_facts& joined) {
  switch (joined.fault) {
    case mp4_fault::none:
      break;
    case mp4_fault::unreadable:
      return join_fault{.what = join_fault::kind::unreadable};
    case mp4_fault::cut_short:
      return join_fault{.what = join_fault::kind::cut_short};
    case mp4_fault::malformed:
      return join_fault{.what = join_fault::kind::malformed};
    case mp4_fault::too_many_boxes:
      return join_fault{.what = join_fault::kind::too_many_boxes};
    case mp4_fault::zeroed_box:
      // ffmpeg wrote it here: zeros where its boxes stand are a broken file,
      // whatever lost them.
      return join_fault{.what = join_fault::kind::malformed};
  }
  if (!joined.has_index) return join_fault{.what = join_fault::kind::no_index};
  return std::nullopt;
}

std::string one_decimal(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return text;
}

// How much shorter than its stream a joined track may be. Copying a stream
// keeps its samples, so a whole join differs from its stream by the length
// of a sample or two at most (the muxer's guess at the last sample's
// length, an audio encoder's priming samples): tens of milliseconds. A join
// that lost data lacks whole seconds. Half a second, plus 1 % for streams
// whose index gives its length less exactly, lies well between the two.
double allowed_shortfall(double stream_seconds) {
  return 0.5 + stream_seconds / 100;
}

// What a stream file says of itself: why it is not whole, or how long its
// track of `kind` lasts (nothing when it is not an MP4 whose index can be
// read: a stream in another format is taken on trust).
struct stream_reading {
  std::optional<join_fault> fault;
  std::optional<double> seconds;
};

std::optional<join_fault> written_fault(const stream_written& written, const file_source& source,
                                        stream_kind kind) {
  if (written.first_gap)
    return join_fault{.what = join_fault::kind::stream_unwritten,
                      .track = kind,
                      .offset = *written.first_gap,
                      .written_bytes = written.length};
  const std::uint64_t held = source.is_open() ? source.size() : 0;
  if (held != written.length)
    return join_fault{.what = join_fault::kind::stream_changed,
                      .track = kind,
                      .file_bytes = held,
                      .written_bytes = written.length};
  return std::nullopt;
}

stream_reading read_stream(const joined_stream& stream, stream_kind kind) {
  file_source source(stream.file);
  if (stream.written)
    if (auto fault = written_fault(*stream.written, source, kind)) return {fault, std::nullopt};
  if (!source.is_open()) return {};
  const mp4_facts facts = read_mp4_facts(source);
  // Zeros where a box begins are never a file of another format's first
  // bytes; any other fault is one only once the file showed itself an MP4.
  if (facts.fault == mp4_fault::zeroed_box)
    return {join_fault{.what = join_fault::kind::stream_zeroed, .track = kind}, std::nullopt};
  if (facts.has_index && facts.fault != mp4_fault::none)
    return {join_fault{.what = join_fault::kind::stream_malformed, .track = kind}, std::nullopt};
  const auto tracks = tracks_of(facts, kind);
  if (tracks.empty()) return {};
  return {std::nullopt, tracks.front()->seconds()};
}

std::optional<join_fault> track_fault(const mp4_facts& joined, stream_kind kind,
                                      std::optional<double> expected) {
  const auto tracks = tracks_of(joined, kind);
  if (tracks.empty()) return join_fault{.what = join_fault::kind::no_track, .track = kind};
  if (tracks.size() > 1)
    return join_fault{
        .what = join_fault::kind::several_tracks, .track = kind, .tracks = tracks.size()};
  const std::optional<double> length = tracks.front()->seconds();
  if (!length) return join_fault{.what = join_fault::kind::no_time_scale, .track = kind};
  if (expected && *length < *expected - allowed_shortfall(*expected))
    return join_fault{.what = join_fault::kind::track_too_short,
                      .track = kind,
                      .seconds = *length,
                      .stream_seconds = *expected};
  return std::nullopt;
}

}  // namespace

std::string join_fault::detail() const {
  const std::string name = track == stream_kind::video ? "video" : "audio";
  switch (what) {
    case kind::unreadable:
      return "the joined file cannot be read";
    case kind::cut_short:
      return "the joined file is cut short: a box runs past its end";
    case kind::malformed:
      return "the joined file's box structure is broken";
    case kind::too_many_boxes:
      return "the joined file holds more boxes than a video does";
    case kind::no_index:
      return "the joined file has no index";
    case kind::no_track:
      return "the joined file has no " + name + " track";
    case kind::several_tracks:
      return "the joined file has " + std::to_string(tracks) + " " + name + " tracks";
    case kind::no_time_scale:
      return "the " + name + " track has no time scale";
    case kind::stream_unwritten:
      return "the " + name + " stream's byte " + std::to_string(offset) + " of " +
             std::to_string(written_bytes) + " never arrived";
    case kind::stream_changed:
      return "the " + name + " stream file holds " + std::to_string(file_bytes) + " bytes where " +
             std::to_string(written_bytes) + " were written";
    case kind::stream_zeroed:
      return "the " + name + " stream file holds zeros where a box begins";
    case kind::stream_malformed:
      return "the " + name + " stream file's box structure is broken";
    case kind::track_too_short:
      break;
  }
  return "the " + name + " track is " + one_decimal(seconds) + " s of " +
         one_decimal(stream_seconds) + " s";
}

std::optional<join_fault> joined_file_fault(const std::filesystem::path& joined,
                                            const joined_stream& video,
                                            const joined_stream& audio) {
  // The streams first: a join of a broken stream is as broken, and the
  // stream's fault says why.
  const stream_reading video_stream = read_stream(video, stream_kind::video);
  if (video_stream.fault) return video_stream.fault;
  const stream_reading audio_stream = read_stream(audio, stream_kind::audio);
  if (audio_stream.fault) return audio_stream.fault;

  file_source source(joined);
  if (!source.is_open()) return join_fault{.what = join_fault::kind::unreadable};
  const mp4_facts facts = read_mp4_facts(source);
  if (auto fault = structure_fault(facts)) return fault;
  if (auto fault = track_fault(facts, stream_kind::video, video_stream.seconds)) return fault;
  return track_fault(facts, stream_kind::audio, audio_stream.seconds);
}

}  // namespace kavrel
