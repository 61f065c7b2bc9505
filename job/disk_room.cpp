/*
 * Keeps count of what two streams have announced and written, and decides which one to name when
 * the disk cannot take both. begin() registers a stream and checks the fit, wrote() moves bytes
 * from owed to held, and ended() makes the stream count for nothing. The audio has first claim on
 * the room, whichever stream begins first or fails.
 */
#include "job/disk_room.h"

#include <algorithm>
#include <utility>

namespace kavrel {

disk_room::disk_room(std::filesystem::path audio, std::filesystem::path video) {
  audio_.path = std::move(audio);
  video_.path = std::move(video);
}

no_space_error disk_room::error_of(stream_kind kind, std::uintmax_t free_for_it) {
  const stream& named = of(kind);
  return no_space_error(named.path, named.announced, free_for_it);
}

std::optional<no_space_error> disk_room::begin(stream_kind kind, std::uint64_t announced,
                                               std::optional<std::uintmax_t> free) {
  stream& starting = of(kind);
  stream& other = of(kind == stream_kind::audio ? stream_kind::video : stream_kind::audio);
  // Registered before the check, so owed() below already counts this stream, and it stays
  // registered when the free space is unknown.
  starting.active = true;
  starting.announced = announced;
  starting.written = 0;
  if (!free) return std::nullopt;
  if (announced + other.owed() <= *free) return std::nullopt;
  // What the video holds would be free had it never begun.
  const std::uintmax_t without_video = *free + video_.holds();
  if (audio_.owed() > without_video) {
    if (kind == stream_kind::audio) return error_of(kind, without_video);
    audio_.taken_out = error_of(stream_kind::audio, without_video);
    return std::nullopt;
  }
  // With 70 free, a video of 70 with 30 written and an audio of 60 beginning, 60 + 40 exceeds 70.
  // Without the video there would be 100, so the audio fits, and the video is taken out with room
  // for 40.
  const std::uintmax_t for_video = without_video - audio_.owed();
  if (kind == stream_kind::video) return error_of(kind, for_video);
  video_.taken_out = error_of(stream_kind::video, for_video);
  return std::nullopt;
}

void disk_room::wrote(stream_kind kind, std::uint64_t bytes) {
  of(kind).written += bytes;
}

no_space_error disk_room::full(stream_kind failing, std::optional<std::uintmax_t> free) {
  disk_full_ = true;
  // Unknown free space counts as none.
  const std::uintmax_t without_video = free.value_or(0) + video_.holds();
  const stream_kind named = audio_.owed() > without_video ? stream_kind::audio
                            : video_.active                ? stream_kind::video
                                                           : failing;
  // The disk is full: what the files took is the room there was, and the
  // room of the stream named is what the audio left of it.
  const std::uint64_t audio_took = audio_.holds();
  const std::uint64_t taken = audio_took + video_.holds();
  if (named == stream_kind::audio) return error_of(named, audio_took);
  // With 50 of 60 audio bytes and 30 video bytes written, the video's room is 80 - 60 = 20. The
  // maximum covers an audio that wrote more than it announced.
  const std::uint64_t audio_needs = std::max(audio_.active ? audio_.announced : 0, audio_took);
  return error_of(named, taken > audio_needs ? taken - audio_needs : 0);
}

void disk_room::ended(stream_kind kind) {
  of(kind).active = false;
}

std::optional<no_space_error> disk_room::taken_out(stream_kind kind) {
  // The exchange empties the slot, so a second call returns nothing.
  return std::exchange(of(kind).taken_out, std::nullopt);
}

}  // namespace kavrel
