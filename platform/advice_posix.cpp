/*
 * Words the advice for POSIX systems in Chinese: ffmpeg is looked for on PATH, and a stop code is
 * shown in decimal as a signal number.
 */
#include "platform/advice.h"

namespace kavrel::platform {

std::string_view ffmpeg_missing_advice() {
  return "请先安装ffmpeg，并确保它在可执行文件搜索路径（PATH）中。";
}

std::string stopped_program_reason(std::uint32_t code) {
  return "被信号" + std::to_string(code) + "终止";
}

std::string_view certificate_advice() {
  return "系统时间和证书包（ca-certificates）";
}

std::string refused_name_reason(std::string_view name) {
  return "这个系统不允许用“" + std::string(name) + "”作文件名（这个名字来自视频标题），这个视频无法保存。";
}

}  // namespace kavrel::platform
