#pragma once

// Properties that the MP4 box reader must keep for any file at all. Shared
// by the fuzz target and by the corpus replay in the normal test run.

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "media/byte_source.h"
#include "media/mp4_boxes.h"

namespace kavrel::fuzz {

// Bytes in memory that count what the reader asks for.
class counting_source : public memory_source {
 public:
  explicit counting_source(std::string_view bytes) : memory_source(bytes), size_(bytes.size()) {}
  bool read(std::uint64_t offset, std::span<std::uint8_t> into) override {
    if (offset > size_ || into.size() > size_ - offset) outside = true;
    bytes_read += into.size();
    return memory_source::read(offset, into);
  }
  bool outside = false;
  std::uint64_t bytes_read = 0;

 private:
  std::uint64_t size_;
};

// The first broken property of the facts read from `file`, or nothing.
inline std::optional<std::string> check_mp4_facts(std::string_view file) {
  counting_source source(file);
  const mp4_facts facts = read_mp4_facts(source);
  // Every read lies inside a box that lies inside the file, and no byte is
  // read twice: the reader never reads past the end nor more than the file.
  if (source.outside) return "a read reached past the end of the file";
  if (source.bytes_read > file.size())
    return "read " + std::to_string(source.bytes_read) + " bytes of a " +
           std::to_string(file.size()) + "-byte file";
  if (facts.tracks.size() > max_mp4_tracks) return "more tracks than the limit";
  for (const auto& track : facts.tracks) {
    const std::optional<double> seconds = track.seconds();
    if (seconds && (!std::isfinite(*seconds) || *seconds < 0))
      return "a track's length is not a number of seconds";
    if (!track.fragmented && track.fragment_duration != 0)
      return "a track not fragmented has a fragment length";
  }
  if (facts.fault == mp4_fault::none && !facts.has_index && !facts.tracks.empty())
    return "tracks read without an index";
  // Reading is a function of the bytes alone.
  memory_source again(file);
  const mp4_facts second = read_mp4_facts(again);
  if (second.fault != facts.fault || second.has_index != facts.has_index ||
      second.tracks.size() != facts.tracks.size())
    return "a second reading gave other facts";
  return std::nullopt;
}

}  // namespace kavrel::fuzz
