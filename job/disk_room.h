#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "media/stream_kind.h"
#include "platform/error.h"

namespace kavrel {

// The room a job's two stream files need on their disk, as both are
// written at once: a stream that begins must fit beside what the other
// still has to write. When they do not fit together, the stream named is
// the one the job would have named fetching them one after the other,
// the audio first: the audio when it does not fit alone, else the video.
// Counted from the writes the files report, never from the disk alone.
class disk_room {
 public:
  disk_room(std::filesystem::path audio, std::filesystem::path video);

  // The stream's file was emptied and `announced` bytes are to come; `free`:
  // the bytes free beside it now, when known. The error when the stream
  // itself does not fit; when the other does not (so that this one can go
  // on), that one's error waits for taken_out().
  std::optional<no_space_error> begin(stream_kind kind, std::uint64_t announced,
                                      std::optional<std::uintmax_t> free);
  void wrote(stream_kind kind, std::uint64_t bytes);
  // A write of the stream found the disk full (`free` now, when known): the
  // error naming the stream that did not fit, with the room it had beside
  // what the audio took.
  no_space_error full(stream_kind failing, std::optional<std::uintmax_t> free);
  // The stream's file is gone, or the stream is over: it owes no more room.
  void ended(stream_kind kind);

  // A stream found not to fit when the other began, once.
  std::optional<no_space_error> taken_out(stream_kind kind);
  // A write found the disk full: nothing more will fit.
  bool disk_full() const { return disk_full_; }

 private:
  struct stream {
    std::filesystem::path path;
    bool active = false;  // begun, its file there, not over
    std::uint64_t announced = 0, written = 0;
    std::optional<no_space_error> taken_out;

    std::uint64_t owed() const {
      return active && announced > written ? announced - written : 0;
    }
    std::uint64_t holds() const { return active ? written : 0; }
  };

  stream& of(stream_kind kind) { return kind == stream_kind::audio ? audio_ : video_; }
  no_space_error error_of(stream_kind kind, std::uintmax_t free_for_it);

  stream audio_, video_;
  bool disk_full_ = false;
};

}  // namespace kavrel
