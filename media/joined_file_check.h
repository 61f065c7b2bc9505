#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kavrel {

// Whether the file ffmpeg joined holds both streams whole: its boxes all lie
// within it, its index (moov) is there, it has exactly one video and one
// audio track, and each lasts about as long as the stream it came from.
// Returns why not, in a few words for the join-failure line, or nothing when
// the file is whole. Only box headers and the few small boxes that give
// these facts are read, never the media data.
std::optional<std::string> joined_file_fault(const std::filesystem::path& joined,
                                             const std::filesystem::path& video_stream,
                                             const std::filesystem::path& audio_stream);

}  // namespace kavrel
