#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "job/settings.h"
#include "media/stream_kind.h"

namespace kavrel {

// The files of one video's job, named once from its title (the name of
// job/file_names.h, "T"): the two stream files in the temp folder
// ("T_temp.mp3", "T_temp.mp4"), the finished file in the download folder
// ("T.mp4") and the name it is joined under until it is whole, beside it:
// "T.mp4.<8 hex digits>.part", a name no finished file has and that no
// other run joins into (see claim_joining).
struct stream_files {
  stream_files(const job_folders& folders, std::string_view title);

  std::string name;        // the title as the files' name
  bool shortened = false;  // cut to fit this system's longest name
  // The stream files' names, as their size lines show them and as ffmpeg,
  // run in the temp folder, is given them.
  std::string audio_name, video_name;
  std::filesystem::path temp_folder;
  std::filesystem::path audio, video, finished, joining;
  // The joined file as ffmpeg is given it: by its absolute path, so that it
  // lands in the download folder whatever the temp folder is (a link to
  // another disk too). The path follows "file:", which makes any path a
  // plain file name to ffmpeg: one with a drive letter's colon, or one that
  // starts with "-".
  std::string output_argument;

  // The stream file of `kind`, and its name.
  const std::filesystem::path& stream(stream_kind kind) const;
  const std::string& stream_name(stream_kind kind) const;

  // Throws file_error, before anything is fetched, for the first of the
  // files that cannot be made under its name: one this system would not
  // keep (on Windows: a device name such as CON or NUL, dots or spaces at
  // the end, a character it refuses; the refusal of platform/file_names.h
  // is its code), and a folder standing where the finished file goes.
  void check_names() const;

  // Makes the joined file's name this run's own: creates it, empty, where
  // nothing stood, choosing another name while one is taken (a run killed
  // mid-join may have left its file, and its ffmpeg may still write it), so
  // that no other run's file is ever joined into or taken for ours. Throws
  // file_error when none can be made.
  void claim_joining();

 private:
  void name_joining(const std::filesystem::path& download_folder);
};

}  // namespace kavrel
