#pragma once

#include "net/sleeper.h"

namespace kavrel {

class console;
struct stream_files;

// Joins the two stream files into the finished file with ffmpeg, then
// removes them. Returns false, keeping both stream files, when the join did
// not produce the finished file. The wait before the removal is taken with
// `sleep`.
bool mainmux(const stream_files& files, console& out, const sleeper& sleep);

}  // namespace kavrel
