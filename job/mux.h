#pragma once

#include <string>

namespace kavrel {

class console;

// Joins the two stream files of `title` in the temp folder into
// title + ".mp4" in the download folder with ffmpeg, then removes them.
// Returns false, keeping both stream files, when the join did not produce
// the finished file.
bool mainmux(const std::string& title, console& out);

}  // namespace kavrel
