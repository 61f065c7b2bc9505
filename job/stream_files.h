#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "job/settings.h"

namespace kavrel {

// The files of one video's job, named once: the two stream files in the temp
// folder ("T_temp.mp3", "T_temp.mp4"), the finished file in the download
// folder ("T.mp4") and the name it is joined under until it is whole
// ("T.mp4.part", beside it: a name no finished file has).
struct stream_files {
  stream_files(const job_folders& folders, const std::string& title);

  std::string base_name;  // title + "_temp", as the size lines show it
  std::filesystem::path temp_folder;
  std::filesystem::path audio, video, finished, joining;
  // The names ffmpeg is given, run in the temp folder: both inputs by name,
  // and the joined file by its absolute path, so that it lands in the
  // download folder whatever the temp folder is (a link to another disk
  // too). The path follows "file:", which makes any path a plain file name
  // to ffmpeg: one with a drive letter's colon, or one that starts with "-".
  std::string audio_argument, video_argument, output_argument;

  // The stream file of `type`: "mp3" for the audio, "mp4" for the video.
  const std::filesystem::path& stream(std::string_view type) const;

  // Throws file_error, with the refusal of platform/file_names.h as its
  // code, for the first of the four files that this system would not keep
  // under its name (on Windows: a device name such as CON or NUL, dots or
  // spaces at the end, a character it refuses), before anything is fetched:
  // the join would look for them under that name.
  void check_names() const;
};

}  // namespace kavrel
