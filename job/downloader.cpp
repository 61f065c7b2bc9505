#include "job/downloader.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "job/console.h"
#include "job/mux.h"
#include "job/progress.h"
#include "job/stream_download.h"
#include "job/stream_files.h"
#include "net/error.h"
#include "platform/advice.h"
#include "platform/error.h"
#include "platform/platform.h"

namespace kavrel {

namespace {

void create_folders(const job_folders& folders) {
  const std::filesystem::path temp = folders.temp();
  std::error_code error;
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

// The reason a failed address gave, on one line whatever its words hold.
std::string one_line(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return text;
}

std::string backup_line(stream_kind kind, const std::string& reason, std::size_t number,
                        std::size_t count, const std::string& url) {
  return std::string(kind == stream_kind::audio ? "音频流" : "视频流") + "下载失败（" + reason +
         "），改用备用地址（第" + std::to_string(number) + "个，共" + std::to_string(count) +
         "个）：" + url + "\n";
}

// A stream from its address, or from the backups in turn while the one
// before failed for good. The last address tried is kept in `used`: a
// refusal is said with the address that gave it. A full disk, a file
// failure or anything not of the request passes through at once: another
// server would meet the same disk.
stream_result down_trying_backups(const std::string& url, const std::vector<std::string>& backups,
                                  const stream_files& files, stream_kind kind,
                                  const job_settings& settings, console& out, std::string& used) {
  used = url;
  for (std::size_t next = 0;; ++next) {
    std::string reason;
    if (next == backups.size()) return down(used, files, kind, settings, out);
    try {
      const stream_result result = down(used, files, kind, settings, out);
      if (result.complete()) return result;
      reason = "HTTP状态码" + std::to_string(result.refused_status);
    } catch (const request_error& error) {
      reason = one_line(error.detail());
    }
    used = backups[next];
    if (out.line_open()) out.write("\n");
    out.write(backup_line(kind, reason, next + 1, backups.size(), used));
  }
}

std::string shortened_line(const std::string& name) {
  return "视频标题太长，文件名已缩短为：" + name + ".mp4\n";
}

// The video stream, after the audio. When it cannot fit, the audio stream is
// of no use either (a later run fetches both again) and its room may be
// what the next video needs: neither is left behind.
stream_result down_or_free_the_disk(const std::string& mp4, const std::vector<std::string>& backups,
                                    const stream_files& files, const job_settings& settings,
                                    console& out, std::string& used) {
  try {
    return down_trying_backups(mp4, backups, files, stream_kind::video, settings, out, used);
  } catch (const no_space_error&) {
    std::error_code ignored;
    std::filesystem::remove(files.audio, ignored);
    throw;
  }
}

}  // namespace

job_result downloader(const std::string& title, const std::string& mp3, const std::string& mp4,
                      const job_settings& settings, console& out, const stream_backups& backups) {
  if (settings.listener.started) settings.listener.started();
  create_folders(settings.folders);
  const auto start = std::chrono::steady_clock::now();
  stream_files files(settings.folders, title);
  files.check_names();
  if (files.shortened) out.write(shortened_line(files.name));
  const job_listener& listener = settings.listener;
  std::string audio_used, video_used;
  const stream_result audio =
      down_trying_backups(mp3, backups.audio, files, stream_kind::audio, settings, out, audio_used);
  if (listener.stream_ended) listener.stream_ended(stream_kind::audio, audio.complete());
  const stream_result video =
      down_or_free_the_disk(mp4, backups.video, files, settings, out, video_used);
  if (listener.stream_ended) listener.stream_ended(stream_kind::video, video.complete());

  if (!audio.complete() || !video.complete()) {
    out.write("\n");
    if (!audio.complete()) out.write(refusal_line(stream_kind::audio, audio, audio_used));
    if (!video.complete()) out.write(refusal_line(stream_kind::video, video, video_used));
    return job_result::failed;
  }
  files.claim_joining();
  if (listener.join_started) listener.join_started();
  const bool joined =
      mainmux(files, video.written, audio.written, settings.ffmpeg, out, settings.limits.sleep,
              settings.join_wait);
  if (listener.join_ended) listener.join_ended(joined);
  if (!joined) return job_result::failed;

  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  out.write("\n下载完成！用时" + two_decimals(elapsed.count()) + "秒\n");
  return job_result::finished;
}

bool ffmpeg_ready(console& out, job_settings& settings) {
  if (auto found = platform::find_program("ffmpeg")) {
    settings.ffmpeg = std::move(*found);
    return true;
  }
  out.write("未找到ffmpeg：" + std::string(platform::ffmpeg_missing_advice()) + "\n");
  return false;
}

}  // namespace kavrel
