#include "job/mux.h"

#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include "job/console.h"
#include "job/stream_files.h"
#include "platform/platform.h"

namespace kavrel {

namespace {

std::string describe_failure(const std::optional<int>& exit_status) {
  if (!exit_status) return "ffmpeg未能运行";
  if (*exit_status != 0) return "ffmpeg退出码" + std::to_string(*exit_status);
  return "ffmpeg没有生成输出文件";
}

}  // namespace

bool mainmux(const stream_files& files, console& out, const sleeper& sleep) {
  out.write("\n正在混流中。。。\n");
  const std::vector<std::string> arguments = {"-loglevel", "quiet",
                                              "-i",        files.video_argument,
                                              "-i",        files.audio_argument,
                                              "-c:v",      "copy",
                                              "-map",      "0:v:0",
                                              "-c:a",      "copy",
                                              "-map",      "1:a:0",
                                              "-y",        files.output_argument};
  std::optional<int> exit_status;
  if (const auto ffmpeg = platform::find_program("ffmpeg"))
    exit_status = platform::run_program(*ffmpeg, arguments, files.temp_folder);

  std::error_code error;
  if (exit_status != 0 || !std::filesystem::is_regular_file(files.finished, error)) {
    out.write("混流失败（" + describe_failure(exit_status) + "），已保留音视频文件：" +
              platform::utf8_from_path(files.video) + " 和 " +
              platform::utf8_from_path(files.audio) + "\n");
    return false;
  }

  // The second before the clean-up is kept as the program has always had it:
  // on Windows a file that an ended program has just had open can still be
  // held for a moment (a virus scanner looking at it), and deleting it then
  // fails. The second is counted in the time the job reports.
  sleep(std::chrono::seconds(1));
  std::filesystem::remove(files.video, error);
  std::filesystem::remove(files.audio, error);
  out.write("混流完成！！！");
  return true;
}

}  // namespace kavrel
