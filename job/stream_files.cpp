#include "job/stream_files.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>

#include "job/file_names.h"
#include "platform/error.h"
#include "platform/file_names.h"
#include "platform/own_files.h"
#include "platform/platform.h"

namespace kavrel {

namespace {

// The endings of the job's files: the longest of them decides how long a
// name may be ("_temp.mp3" and ".mp4" are shorter).
constexpr std::string_view stream_ending = "_temp.mp4";
constexpr std::string_view joining_ending = ".mp4.00000000.part";
constexpr std::size_t longest_ending = std::max(stream_ending.size(), joining_ending.size());

// Tries at a free joining name before giving up: each is one of 2^32, so
// that only a folder that refuses every new file runs out of them.
constexpr int joining_tries = 16;

// The absolute form of a path, without "." or ".." steps and without
// following any link.
std::filesystem::path absolute_path(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::absolute(path, ignored).lexically_normal();
}

std::string eight_hex_digits() {
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(std::random_device{}()));
  return digits;
}

}  // namespace

stream_files::stream_files(const job_folders& folders, std::string_view title) {
  file_name made = file_name_of(title, longest_ending);
  name = std::move(made.name);
  shortened = made.shortened;
  audio_name = name + "_temp.mp3";
  video_name = name + "_temp.mp4";
  temp_folder = folders.temp();
  audio = temp_folder / platform::path_from_utf8(audio_name);
  video = temp_folder / platform::path_from_utf8(video_name);
  finished = folders.download / platform::path_from_utf8(name + ".mp4");
  name_joining(folders.download);
}

void stream_files::name_joining(const std::filesystem::path& download_folder) {
  joining = download_folder / platform::path_from_utf8(name + ".mp4." + eight_hex_digits() + ".part");
  output_argument = "file:" + platform::utf8_from_path(absolute_path(joining));
}

const std::filesystem::path& stream_files::stream(stream_kind kind) const {
  return kind == stream_kind::audio ? audio : video;
}

const std::string& stream_files::stream_name(stream_kind kind) const {
  return kind == stream_kind::audio ? audio_name : video_name;
}

void stream_files::check_names() const {
  for (const std::filesystem::path* file : {&audio, &video, &finished, &joining})
    if (const std::error_code refusal = platform::refusal_of(*file))
      throw file_error(file_error::operation::create_file, *file, refusal);
  // The finished file replaces what stands at its name, but a folder it
  // cannot: say so now, not after the whole download.
  std::error_code ignored;
  if (std::filesystem::symlink_status(finished, ignored).type() ==
      std::filesystem::file_type::directory)
    throw file_error(file_error::operation::create_file, finished,
                     std::make_error_code(std::errc::is_a_directory));
}

void stream_files::claim_joining() {
  std::error_code error;
  for (int tries = 0; tries < joining_tries; ++tries) {
    if (std::FILE* file = platform::create_own_file(joining, true, error)) {
      std::fclose(file);
      return;
    }
    if (error != std::errc::file_exists) break;
    name_joining(joining.parent_path());
  }
  throw file_error(file_error::operation::create_file, joining, error);
}

}  // namespace kavrel
