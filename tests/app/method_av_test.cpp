#include <gtest/gtest.h>

#include <cstdlib>

#include "app/commands.h"
#include "platform/platform.h"
#include "support/environment.h"
#include "support/job_fixture.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;

class MethodAv : public testing::job_fixture {
 protected:
  // The commands as the program has them, pointed at this test's site and folders.
  commands app() { return commands(settings{site.origin(), limits, folders}, out()); }
};

TEST_F(MethodAv, DownloadsTheVideoOfTheTypedNumber) {
  add_streams();
  add_video_page("170001", "<span class=\"tit\">My clip</span>", site.url("/audio.m4s"),
                 site.url("/video.m4s"));
  const std::string output = console_text([&] { app().method_av("170001"); });
  EXPECT_NE(output.find("My clip_temp.mp3文件大小"), std::string::npos) << output;
  EXPECT_NE(output.find("混流完成！！！\n下载完成！用时"), std::string::npos) << output;
  EXPECT_EQ(testing::probe_stream_types(download() / "My clip.mp4"),
            (std::vector<std::string>{"video", "audio"}));
  EXPECT_EQ(site.requests().front().target, "/video/av170001");
}

// A tab in the title is no part of a name on any system (Windows can hold
// none): the video is saved under the title without it.
TEST_F(MethodAv, TitleWithATabIsSavedOnEverySystem) {
  add_streams();
  add_video_page("170003", "<span class=\"tit\">Tab\there</span>", site.url("/audio.m4s"),
                 site.url("/video.m4s"));
  const std::string name = "Tabhere";
  const std::string output = console_text([&] { app().method_av("170003"); });
  EXPECT_NE(output.find(name + "_temp.mp3文件大小"), std::string::npos) << output;
  EXPECT_NE(output.find("混流完成！！！\n下载完成！用时"), std::string::npos) << output;
  EXPECT_EQ(testing::probe_stream_types(download() / platform::path_from_utf8(name + ".mp4")),
            (std::vector<std::string>{"video", "audio"}));
}

TEST_F(MethodAv, PageReadMeetingAServerErrorSaysSoBeforeItTriesAgain) {
  add_streams();
  site.add({.path = "/video/av170002",
            .status = 503,
            .body = video_page("<span class=\"tit\">Late clip</span>", site.url("/audio.m4s"),
                               site.url("/video.m4s")),
            .faulty_requests = 1,
            .status_after_faults = 200});
  const std::string output = console_text([&] { app().method_av("170002"); });
  EXPECT_TRUE(
      output.starts_with("连接出错（" + site.url("/video/av170002") +
                         " answered 503），0.02秒后重试（第1次，最多4次）\nLate clip_temp.mp3"))
      << output;
  EXPECT_NE(output.find("混流完成！！！"), std::string::npos) << output;
  EXPECT_EQ(site.hits("/video/av170002"), 2u);
}

TEST_F(MethodAv, PageWithoutBothStreamsGetsItsMessageAndNothingIsCreated) {
  add_streams();
  add_video_page("1", "<span class=\"tit\">No audio</span>", "", site.url("/video.m4s"));
  add_video_page("2", "<span class=\"tit\">No video</span>", site.url("/audio.m4s"), "");
  for (const char* number : {"1", "2"}) {
    EXPECT_EQ(console_text([&] { app().method_av(number); }), "此视频可能无法下载，抱歉。\n");
  }
  EXPECT_FALSE(fs::exists(download()));
  EXPECT_EQ(site.hits("/audio.m4s") + site.hits("/video.m4s"), 0u);
}

TEST_F(MethodAv, TypedTextIsAppendedAsTypedWithUnsafeCharactersEncoded) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "/video/av"},
      {"abc", "/video/avabc"},
      {"12?p=2", "/video/av12?p=2"},
      {"1 2", "/video/av1%202"},
      {"1\r\nX-Injected: yes", "/video/av1%0D%0AX-Injected:%20yes"},
      {"中文", "/video/av%E4%B8%AD%E6%96%87"},
  };
  for (const auto& [typed, target] : cases) {
    site.add({.path = target, .body = "<span class=\"tit\">t</span>"});
    EXPECT_EQ(console_text([&] { app().method_av(typed); }), "此视频可能无法下载，抱歉。\n")
        << typed;
    EXPECT_EQ(site.hits(target), 1u) << typed;
  }
  for (const auto& request : site.requests())
    for (const auto& header : request.headers) EXPECT_NE(header.first, "X-Injected");
}

TEST_F(MethodAv, MissingFfmpegIsSaidPlainlyAndNothingIsFetched) {
  const std::string path = std::getenv("PATH");
  testing::set_environment("PATH", platform::utf8_from_path(work / "empty-bin"));
  const std::string output = console_text([&] { app().method_av("170001"); });
  testing::set_environment("PATH", path);
#ifdef _WIN32
  EXPECT_EQ(output,
            "未找到ffmpeg：请把 ffmpeg.exe 放在 kavrel.exe 所在的文件夹里（或放在可执行文件搜索路径 "
            "PATH 中的文件夹里）。\n");
#else
  EXPECT_EQ(output, "未找到ffmpeg：请先安装ffmpeg，并确保它在可执行文件搜索路径（PATH）中。\n");
#endif
  EXPECT_TRUE(site.requests().empty());
  EXPECT_FALSE(fs::exists(download()));
}

}  // namespace
}  // namespace kavrel
