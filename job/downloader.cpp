/*
 * Runs one job from its two stream addresses to a finished video: prepares the folder and names,
 * fetches both streams, then joins them. Each stage starts only if the one before it succeeded.
 * Refused streams and failed joins come back as job_result::failed, while folder errors leave as
 * exceptions. ffmpeg_ready() fills in the program path that the join uses, so it belongs before
 * the job.
 */
#include "job/downloader.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "job/both_streams.h"
#include "job/console.h"
#include "job/mux.h"
#include "job/progress.h"
#include "job/stream_download.h"
#include "job/stream_files.h"
#include "platform/advice.h"
#include "platform/error.h"
#include "platform/platform.h"

namespace kavrel {

namespace {

void create_folders(const job_folders& folders) {
  const std::filesystem::path temp = folders.temp();
  std::error_code error;
  // An error from this probe is not final: create_directories sets the code afresh.
  if (std::filesystem::is_directory(temp, error)) return;
  std::filesystem::create_directories(temp, error);
  if (error || !std::filesystem::is_directory(temp))
    // No error but no folder: a file stands in its place.
    throw file_error(file_error::operation::create_folder, temp,
                     error ? error : std::make_error_code(std::errc::not_a_directory));
}

std::string refusal_line(stream_kind kind, const stream_result& refused, const std::string& url) {
  return std::string(kind == stream_kind::audio ? "音频流" : "视频流") + "下载失败（HTTP状态码" +
         std::to_string(refused.refused_status) + "），未混流：" + url + "\n";
}

std::string shortened_line(const std::string& name) {
  return "视频标题太长，文件名已缩短为：" + name + ".mp4\n";
}

}  // namespace

job_result downloader(const std::string& title, const std::string& mp3, const std::string& mp4,
                      const job_settings& settings, console& out, const stream_backups& backups) {
  // Each callback is tested before use, since calling an empty std::function throws.
  if (settings.listener.started) settings.listener.started();
  create_folders(settings.folders);
  // The reported time starts after the folders are made and covers both the fetch and the join.
  const auto start = std::chrono::steady_clock::now();
  stream_files files(settings.folders, title);
  files.check_names();
  if (files.shortened) out.write(shortened_line(files.name));
  const job_listener& listener = settings.listener;
  const both_streams streams =
      fetch_both({mp3, backups.audio}, {mp4, backups.video}, files, settings, out);
  const stream_result& audio = streams.audio;
  const stream_result& video = streams.video;
  const std::string& audio_used = streams.audio_used;
  const std::string& video_used = streams.video_used;

  // Both streams are checked on their own, so two refusals give two lines. Returning here means
  // neither join callback is called.
  if (!audio.complete() || !video.complete()) {
    out.write("\n");
    if (!audio.complete()) out.write(refusal_line(stream_kind::audio, audio, audio_used));
    if (!video.complete()) out.write(refusal_line(stream_kind::video, video, video_used));
    return job_result::failed;
  }
  // Comes after both streams are known to be whole and before mainmux(), which has ffmpeg write
  // the joining file.
  files.claim_joining();
  if (listener.join_started) listener.join_started();
  const bool joined =
      mainmux(files, video.written, audio.written, settings.ffmpeg, out, settings.limits.sleep,
              settings.join_wait);
  // Told of a failed join as well, but not when mainmux() throws, as it does if the joined file
  // cannot be moved into place.
  if (listener.join_ended) listener.join_ended(joined);
  if (!joined) return job_result::failed;

  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  // The leading line feed ends the success message of mainmux(), which has none of its own.
  out.write("\n下载完成！用时" + two_decimals(elapsed.count()) + "秒\n");
  return job_result::finished;
}

// When nothing is found, settings.ffmpeg keeps its earlier value and the caller learns of it by
// the false returned.
bool ffmpeg_ready(console& out, job_settings& settings) {
  if (auto found = platform::find_program("ffmpeg")) {
    settings.ffmpeg = std::move(*found);
    return true;
  }
  out.write("未找到ffmpeg：" + std::string(platform::ffmpeg_missing_advice()) + "\n");
  return false;
}

}  // namespace kavrel
