#include "job/mux.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "job/console.h"
#include "job/stream_files.h"
#include "media/joined_file_check.h"
#include "platform/advice.h"
#include "platform/error.h"
#include "platform/own_files.h"
#include "platform/platform.h"

namespace kavrel {

namespace {

// Why the join failed, for the console line, and the English detail for the
// line below it when there is one.
struct join_failure {
  std::string reason;
  std::string detail;
};

std::string track_name(stream_kind kind) {
  return kind == stream_kind::video ? "视频轨" : "音频轨";
}

std::string stream_name(stream_kind kind) {
  return kind == stream_kind::video ? "视频流" : "音频流";
}

std::string one_decimal(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return text;
}

std::string fault_reason(const join_fault& fault) {
  using kind = join_fault::kind;
  switch (fault.what) {
    case kind::unreadable:
      return "混流后的文件无法读取";
    case kind::cut_short:
      return "混流后的文件不完整，在中途断了";
    case kind::malformed:
      return "混流后的文件结构已损坏";
    case kind::too_many_boxes:
      return "混流后的文件结构异常，不像一个视频文件";
    case kind::no_index:
      return "混流后的文件缺少索引，没有写完";
    case kind::no_track:
      return "混流后的文件里没有" + track_name(fault.track);
    case kind::several_tracks:
      return "混流后的文件里有" + std::to_string(fault.tracks) + "条" + track_name(fault.track);
    case kind::no_time_scale:
      return "混流后的文件里" + track_name(fault.track) + "没有时间刻度";
    case kind::stream_unwritten:
      return stream_name(fault.track) + "有一部分没有下载到";
    case kind::stream_changed:
      return stream_name(fault.track) + "文件应有" + std::to_string(fault.written_bytes) +
             "字节，实有" + std::to_string(fault.file_bytes) + "字节";
    case kind::stream_zeroed:
      return stream_name(fault.track) + "文件里有一段全是零的空洞，数据不完整";
    case kind::stream_malformed:
      return stream_name(fault.track) + "文件结构已损坏";
    case kind::track_too_short:
      break;
  }
  return track_name(fault.track) + "只有" + one_decimal(fault.seconds) + "秒，应有" +
         one_decimal(fault.stream_seconds) + "秒";
}

std::uintmax_t size_or_zero(const std::filesystem::path& file) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  return error ? 0 : size;
}

// Whether the join failed for want of space: the disk of the download
// folder has less room left than the rest of the joined file needed (about
// the two streams together, less what was written). Asked before what the
// join left is removed, which frees that part again. ffmpeg, told to be
// quiet, says nothing of why it failed, and may even end with 0 after a
// write failed.
bool disk_was_full(const stream_files& files) {
  const auto free = platform::free_space(files.finished.parent_path());
  if (!free) return false;
  const std::uintmax_t needed = size_or_zero(files.video) + size_or_zero(files.audio);
  const std::uintmax_t written = size_or_zero(files.joining);
  return *free < (needed > written ? needed - written : 0);
}

// Why the join did not give a whole file, or nothing when it did. ffmpeg's
// status alone is not enough: it can end with 0 after a write failed (a full
// disk) and leave a file without its index.
std::optional<join_failure> join_fault_of(const platform::program_end& end,
                                          const stream_files& files, const stream_written& video,
                                          const stream_written& audio) {
  using how = platform::program_end::kind;
  if (end.how == how::not_started) return join_failure{"ffmpeg未能启动", ""};
  if (end.how == how::stopped)
    return join_failure{"ffmpeg在混流途中" + platform::stopped_program_reason(end.code), ""};

  std::error_code error;
  std::optional<join_failure> failure;
  if (!end.exited_with(0)) {
    failure = join_failure{"ffmpeg退出码" + std::to_string(end.code), ""};
  } else if (!std::filesystem::is_regular_file(files.joining, error)) {
    failure = join_failure{"ffmpeg没有生成输出文件", ""};
  } else if (const auto fault = joined_file_fault(files.joining, {files.video, video},
                                                       {files.audio, audio})) {
    failure = join_failure{fault_reason(*fault), fault->detail()};
  }
  if (failure && disk_was_full(files))
    failure->reason = "磁盘已满，" + platform::utf8_from_path(files.finished.parent_path()) +
                      " 所在的磁盘放不下混流后的文件，请腾出空间后再试";
  return failure;
}

}  // namespace

bool mainmux(const stream_files& files, const stream_written& video, const stream_written& audio,
             const std::filesystem::path& ffmpeg, console& out, const sleeper& sleep,
             std::chrono::milliseconds wait) {
  out.write("\n正在混流中。。。\n");
  // The joined file's temporary name does not end in ".mp4", from which
  // ffmpeg would choose the format: "-f mp4" names it.
  const std::vector<std::string> arguments = {"-loglevel", "quiet",
                                              "-i",        files.video_name,
                                              "-i",        files.audio_name,
                                              "-c:v",      "copy",
                                              "-map",      "0:v:0",
                                              "-c:a",      "copy",
                                              "-map",      "1:a:0",
                                              "-y",        "-f",
                                              "mp4",       files.output_argument};
  platform::program_end end;
  if (!ffmpeg.empty()) end = platform::run_program(ffmpeg, arguments, files.temp_folder);

  std::error_code error;
  if (const auto failure = join_fault_of(end, files, video, audio)) {
    // What a failed join left is no use; an earlier finished file of this
    // title was never touched.
    std::filesystem::remove(files.joining, error);
    out.write("混流失败（" + failure->reason + "），已保留音视频文件：" +
              platform::utf8_from_path(files.video) + " 和 " +
              platform::utf8_from_path(files.audio) + "\n");
    if (!failure->detail.empty()) out.write("  详情：" + failure->detail + "\n");
    return false;
  }

  // The second before the clean-up is kept as the program has always had it:
  // on Windows a file that an ended program has just had open can still be
  // held for a moment (a virus scanner looking at it), and renaming or
  // deleting it then fails. The second is counted in the time the job
  // reports.
  sleep(wait);
  platform::replace_file(files.joining, files.finished, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(files.joining, ignored);
    // A folder that came to stand at the name since the job began is said as
    // one found before it: Windows calls it a denied access, which would
    // send the user looking at the folder's rights.
    if (std::filesystem::symlink_status(files.finished, ignored).type() ==
        std::filesystem::file_type::directory)
      error = std::make_error_code(std::errc::is_a_directory);
    throw file_error(file_error::operation::create_file, files.finished, error);
  }
  std::filesystem::remove(files.video, error);
  std::filesystem::remove(files.audio, error);
  out.write("混流完成！！！");
  return true;
}

}  // namespace kavrel
