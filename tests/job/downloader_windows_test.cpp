// What only Windows makes of a job: titles it would not keep as file names,
// and ffmpeg found neither beside the program nor on PATH.

// winsock2.h before windows.h, as curl.h includes it.
#include <winsock2.h>
//
#include <windows.h>
//
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "job/console.h"
#include "job/downloader.h"
#include "platform/error.h"
#include "platform/file_names.h"
#include "platform/platform.h"
#include "support/job_fixture.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;

class DownloaderOnWindows : public testing::job_fixture {
 protected:
  job_result run(const std::string& title) {
    return downloader(title, site.url("/audio.m4s"), site.url("/video.m4s"), job(), out());
  }

  std::vector<fs::path> files_under_download() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(download()))
      if (!entry.is_directory()) found.push_back(entry.path());
    return found;
  }
};

// Device names with or without an ending: the job stops with an error
// naming the file it would have made, before a byte is fetched, and leaves
// nothing behind. (A colon, which would name a hidden stream, and the other
// characters Windows refuses never reach a name: the job drops them, see
// FileNameRule.)
TEST_F(DownloaderOnWindows, TitlesWindowsWouldNotKeepStopTheJobNamingTheFile) {
  add_streams();
  struct row {
    std::string title;
    fs::path refused;  // relative to the download folder
  };
  const std::vector<row> rows = {
      {"CON", L"CON.mp4"},
      {"nul", L"nul.mp4"},
      {"COM1", L"COM1.mp4"},
      {"LPT1", L"LPT1.mp4"},
      {"NUL ", L"NUL .mp4"},                              // spaces before the ending are dropped
      {"con.txt", L"temp/con.txt_temp.mp3"},              // the stream files are devices too
      {"AUX.2024 回顾", L"temp/AUX.2024 回顾_temp.mp3"},  // whatever follows the dot
  };
  for (const auto& [title, refused] : rows) {
    SCOPED_TRACE(title);
    std::optional<file_error> error;
    const std::string output = console_text([&] {
      try {
        run(title);
      } catch (const file_error& thrown) {
        error = thrown;
      }
    });
    ASSERT_TRUE(error) << "the job ran: " << output;
    EXPECT_EQ(error->step(), file_error::operation::create_file);
    EXPECT_EQ(error->code().category(), platform::file_name_category());
    const fs::path expected = (download() / refused).make_preferred();
    EXPECT_EQ(error->path(), expected) << error->what();
    EXPECT_EQ(output, "");
    EXPECT_EQ(site.hits("/audio.m4s") + site.hits("/video.m4s"), 0u);
    EXPECT_EQ(files_under_download(), std::vector<fs::path>{});
  }
}

class path_variable {
 public:
  explicit path_variable(const fs::path& value) {
    wchar_t saved[32768];
    const DWORD size = GetEnvironmentVariableW(L"PATH", saved, 32768);
    saved_ = std::wstring(saved, size);
    SetEnvironmentVariableW(L"PATH", value.c_str());
  }
  ~path_variable() { SetEnvironmentVariableW(L"PATH", saved_.c_str()); }
  path_variable(const path_variable&) = delete;
  path_variable& operator=(const path_variable&) = delete;

 private:
  std::wstring saved_;
};

// Nothing named ffmpeg beside this test or in the one PATH folder: the line
// says where Windows users put ffmpeg.exe, and a job that reaches the join
// keeps both streams.
TEST_F(DownloaderOnWindows, FfmpegMissingFromTheProgramsFolderAndPath) {
  fs::create_directories(work / "empty-bin");
  path_variable path(work / "empty-bin");
  ASSERT_EQ(platform::find_program("ffmpeg"), std::nullopt);

  ffmpeg.clear();
  job_settings settings = job();
  const std::string missing =
      console_text([&] { EXPECT_FALSE(ffmpeg_ready(out(), settings)); });
  EXPECT_EQ(missing,
            "未找到ffmpeg：请把 ffmpeg.exe 放在 kavrel.exe 所在的文件夹里（或放在可执行文件搜索路径 "
            "PATH 中的文件夹里）。\n");

  add_streams();
  job_result result{};
  const std::string output = console_text([&] {
    result = downloader("clip", site.url("/audio.m4s"), site.url("/video.m4s"), settings, out());
  });
  EXPECT_EQ(result, job_result::failed);
  EXPECT_NE(output.find("混流失败（ffmpeg未能启动），已保留音视频文件："), std::string::npos)
      << output;
  EXPECT_TRUE(fs::exists(temp() / "clip_temp.mp3"));
  EXPECT_TRUE(fs::exists(temp() / "clip_temp.mp4"));
  EXPECT_FALSE(fs::exists(download() / "clip.mp4"));
}

}  // namespace
}  // namespace kavrel
