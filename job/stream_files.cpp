#include "job/stream_files.h"

#include <string>
#include <system_error>

#include "platform/error.h"
#include "platform/file_names.h"
#include "platform/platform.h"

namespace kavrel {

namespace {

class file_name_category : public std::error_category {
 public:
  const char* name() const noexcept override { return "file name"; }
  std::string message(int) const override {
    return "this system would not keep a file under this name (a device name such as CON or "
           "NUL, dots or spaces at its end, or a character it refuses)";
  }
};

std::error_code name_not_kept() {
  static const file_name_category category;
  return {1, category};
}

// `to` as seen from `from`; both made absolute first, so that a relative
// download folder and a temp folder elsewhere still meet.
std::filesystem::path relative_to(const std::filesystem::path& to,
                                  const std::filesystem::path& from) {
  std::error_code ignored;
  const auto target = std::filesystem::absolute(to, ignored).lexically_normal();
  const auto base = std::filesystem::absolute(from, ignored).lexically_normal();
  const auto relative = target.lexically_relative(base);
  return relative.empty() ? target : relative;
}

}  // namespace

stream_files::stream_files(const job_folders& folders, const std::string& title)
    : base_name(title + "_temp"),
      temp_folder(folders.temp()),
      audio(temp_folder / platform::path_from_utf8(base_name + ".mp3")),
      video(temp_folder / platform::path_from_utf8(base_name + ".mp4")),
      finished(folders.download / platform::path_from_utf8(title + ".mp4")),
      audio_argument(base_name + ".mp3"),
      video_argument(base_name + ".mp4"),
      output_argument(platform::utf8_from_path(relative_to(finished, temp_folder))) {}

const std::filesystem::path& stream_files::stream(std::string_view type) const {
  return type == "mp3" ? audio : video;
}

void stream_files::check_names() const {
  for (const std::filesystem::path* file : {&audio, &video, &finished})
    if (!platform::keeps_file_name(*file))
      throw file_error(file_error::operation::create_file, *file, name_not_kept());
}

}  // namespace kavrel
