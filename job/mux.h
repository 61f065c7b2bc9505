#pragma once

#include <chrono>
#include <filesystem>

#include "media/joined_file_check.h"
#include "net/sleeper.h"

namespace kavrel {

class console;
struct stream_files;

// Joins the two stream files with `ffmpeg` under a temporary name, checks the
// joined file against the streams as their downloads wrote them (`video`,
// `audio`: see joined_file_fault), puts it in place of the finished file and
// removes the streams. Returns false, keeping both stream files and any
// earlier finished file, when the join did not give a whole file, and says
// why on `out`: an ffmpeg that could not start, was ended from outside or
// failed, a full disk, a stream not written whole, or what the joined file
// lacks. Throws file_error when the whole file cannot be put in place. The
// wait before the clean-up lasts `wait` and is taken with `sleep`.
bool mainmux(const stream_files& files, const stream_written& video, const stream_written& audio,
             const std::filesystem::path& ffmpeg, console& out, const sleeper& sleep,
             std::chrono::milliseconds wait);

}  // namespace kavrel
