#include "platform/advice.h"

#include <cstdio>

namespace kavrel::platform {

// Kavrel's zip and installer carry ffmpeg.exe beside kavrel.exe, where
// find_program looks first.
std::string_view ffmpeg_missing_advice() {
  return "请把 ffmpeg.exe 放在 kavrel.exe 所在的文件夹里（或放在可执行文件搜索路径 PATH "
         "中的文件夹里）。";
}

// A crash ends a program with an NTSTATUS error code (0xC0000005 for a bad
// memory access), shown as Windows shows it, in hexadecimal.
std::string stopped_program_reason(std::uint32_t code) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
  return "异常结束，状态码" + std::string(hex);
}

// HTTPS answers are checked against the Windows certificate store.
std::string_view certificate_advice() {
  return "系统时间和 Windows 的证书存储（受信任的根证书颁发机构）";
}

std::string refused_name_reason(std::string_view name) {
  return "Windows 不允许用“" + std::string(name) +
         "”作文件名（这个名字来自视频标题：CON、NUL、COM1、LPT1 这类名字不论带什么扩展名"
         "都归设备所用，< > : \" | ? * 这些字符也不能出现在文件名里），这个视频无法保存。";
}

}  // namespace kavrel::platform
