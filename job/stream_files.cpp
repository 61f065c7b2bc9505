#include "job/stream_files.h"

#include <string>
#include <system_error>

#include "platform/error.h"
#include "platform/file_names.h"
#include "platform/platform.h"

namespace kavrel {

namespace {

// The absolute form of a path, without "." or ".." steps and without
// following any link.
std::filesystem::path absolute_path(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::absolute(path, ignored).lexically_normal();
}

}  // namespace

stream_files::stream_files(const job_folders& folders, const std::string& title)
    : base_name(title + "_temp"),
      temp_folder(folders.temp()),
      audio(temp_folder / platform::path_from_utf8(base_name + ".mp3")),
      video(temp_folder / platform::path_from_utf8(base_name + ".mp4")),
      finished(folders.download / platform::path_from_utf8(title + ".mp4")),
      joining(folders.download / platform::path_from_utf8(title + ".mp4.part")),
      audio_argument(base_name + ".mp3"),
      video_argument(base_name + ".mp4"),
      output_argument("file:" + platform::utf8_from_path(absolute_path(joining))) {}

const std::filesystem::path& stream_files::stream(std::string_view type) const {
  return type == "mp3" ? audio : video;
}

void stream_files::check_names() const {
  for (const std::filesystem::path* file : {&audio, &video, &finished, &joining})
    if (const std::error_code refusal = platform::refusal_of(*file))
      throw file_error(file_error::operation::create_file, *file, refusal);
}

}  // namespace kavrel
