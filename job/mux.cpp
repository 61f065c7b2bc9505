#include "job/mux.h"

#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include "job/console.h"
#include "job/joined_file_check.h"
#include "job/stream_files.h"
#include "platform/error.h"
#include "platform/platform.h"

namespace kavrel {

namespace {

std::string describe_failure(const std::optional<int>& exit_status) {
  if (!exit_status) return "ffmpeg未能运行";
  if (*exit_status != 0) return "ffmpeg退出码" + std::to_string(*exit_status);
  return "ffmpeg没有生成输出文件";
}

// Why the join did not give a whole file, or nothing when it did. ffmpeg's
// status alone is not enough: it can end with 0 after a write failed (a full
// disk) and leave a file without its index.
std::optional<std::string> join_fault(const std::optional<int>& exit_status,
                                      const stream_files& files) {
  std::error_code error;
  if (exit_status != 0 || !std::filesystem::is_regular_file(files.joining, error))
    return describe_failure(exit_status);
  return joined_file_fault(files.joining, files.video, files.audio);
}

}  // namespace

bool mainmux(const stream_files& files, console& out, const sleeper& sleep,
             std::chrono::milliseconds wait) {
  out.write("\n正在混流中。。。\n");
  // The joined file's temporary name does not end in ".mp4", from which
  // ffmpeg would choose the format: "-f mp4" names it.
  const std::vector<std::string> arguments = {"-loglevel", "quiet",
                                              "-i",        files.video_argument,
                                              "-i",        files.audio_argument,
                                              "-c:v",      "copy",
                                              "-map",      "0:v:0",
                                              "-c:a",      "copy",
                                              "-map",      "1:a:0",
                                              "-y",        "-f",
                                              "mp4",       files.output_argument};
  std::optional<int> exit_status;
  if (const auto ffmpeg = platform::find_program("ffmpeg"))
    exit_status = platform::run_program(*ffmpeg, arguments, files.temp_folder);

  std::error_code error;
  if (const auto fault = join_fault(exit_status, files)) {
    // What a failed join left is no use; an earlier finished file of this
    // title was never touched.
    std::filesystem::remove(files.joining, error);
    out.write("混流失败（" + *fault + "），已保留音视频文件：" +
              platform::utf8_from_path(files.video) + " 和 " +
              platform::utf8_from_path(files.audio) + "\n");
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
    throw file_error(file_error::operation::create_file, files.finished, error);
  }
  std::filesystem::remove(files.video, error);
  std::filesystem::remove(files.audio, error);
  out.write("混流完成！！！");
  return true;
}

}  // namespace kavrel
