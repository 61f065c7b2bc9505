#include "job/mux.h"

#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include "job/console.h"
#include "job/folders.h"
#include "platform/platform.h"

namespace kavrel {

namespace {

std::string describe_failure(const std::optional<int>& exit_status) {
  if (!exit_status) return "ffmpeg未能运行";
  if (*exit_status != 0) return "ffmpeg退出码" + std::to_string(*exit_status);
  return "ffmpeg没有生成输出文件";
}

}  // namespace

bool mainmux(const std::string& title, console& out) {
  const std::string video_input = title + "_temp.mp4";
  const std::string audio_input = title + "_temp.mp3";
  const std::string output = title + ".mp4";

  out.write("\n正在混流中。。。\n");
  const std::vector<std::string> arguments = {
      "-loglevel", "quiet", "-i",   video_input, "-i",   audio_input, "-c:v", "copy",
      "-map",      "0:v:0", "-c:a", "copy",      "-map", "1:a:0",     "-y",   "../" + output};
  std::optional<int> exit_status;
  if (const auto ffmpeg = platform::find_program("ffmpeg"))
    exit_status = platform::run_program(*ffmpeg, arguments, temp_folder);

  std::error_code error;
  const auto finished = download_folder / utf8_path(output);
  if (exit_status != 0 || !std::filesystem::is_regular_file(finished, error)) {
    out.write("混流失败（" + describe_failure(exit_status) + "），已保留音视频文件：" +
              platform::utf8_from_path(temp_folder / utf8_path(video_input)) + " 和 " +
              platform::utf8_from_path(temp_folder / utf8_path(audio_input)) + "\n");
    return false;
  }

  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::filesystem::remove(temp_folder / utf8_path(video_input), error);
  std::filesystem::remove(temp_folder / utf8_path(audio_input), error);
  out.write("混流完成！！！");
  return true;
}

}  // namespace kavrel
