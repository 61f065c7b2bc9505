#include "app/error_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "net/error.h"
#include "platform/advice.h"
#include "platform/file_names.h"
#include "platform/platform.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;

// The sentences whose advice depends on the system say what to do on this
// one: a name the system refuses is blamed on the title, not on the disk;
// an untrusted certificate points at where this system keeps them.
TEST(ErrorText, AdviceFitsTheSystem) {
  const file_error refused(
      file_error::operation::create_file,
      fs::path("Sorvane") / "temp" / platform::path_from_utf8("AUX.2024 回顾_temp.mp3"),
      platform::name_refusal::device);
  const request_error untrusted(request_error::failure::certificate,
                                "https://www.bilibili.com/video/av170001", "the library's reason");
#ifdef _WIN32
  EXPECT_EQ(error_sentence(refused),
            "无法创建文件，Windows 不允许用“AUX.2024 回顾_temp.mp3”作文件名（这个名字来自视频标题："
            "CON、NUL、COM1、LPT1 这类名字不论带什么扩展名都归设备所用，< > : \" | ? * "
            "这些字符也不能出现在文件名里），这个视频无法保存。");
  EXPECT_EQ(error_sentence(untrusted),
            "无法与服务器建立安全连接（证书不受信任或握手失败），请检查系统时间和 Windows "
            "的证书存储（受信任的根证书颁发机构），也留意网络是否被人拦截。");
#else
  EXPECT_EQ(error_sentence(refused),
            "无法创建文件，这个系统不允许用“AUX.2024 回顾_temp.mp3”作文件名（这个名字来自视频标题），"
            "这个视频无法保存。");
  EXPECT_EQ(error_sentence(untrusted),
            "无法与服务器建立安全连接（证书不受信任或握手失败），请检查系统时间和证书包"
            "（ca-certificates），也留意网络是否被人拦截。");
#endif
}

// Whatever the reason a name is refused, the sentence blames the title.
TEST(ErrorText, EveryNameRefusalIsBlamedOnTheTitle) {
  using platform::name_refusal;
  for (const name_refusal why :
       {name_refusal::character, name_refusal::device, name_refusal::altered}) {
    const file_error refused(file_error::operation::create_file, fs::path("Sorvane") / "x.mp4", why);
    EXPECT_EQ(error_sentence(refused), "无法创建文件，" + platform::refused_name_reason("x.mp4"))
        << static_cast<int>(why);
  }
}

}  // namespace
}  // namespace kavrel
