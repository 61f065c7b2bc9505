// What a video's title becomes as the names of its files, and which names
// the system would not keep, on each system, through the same calls a job
// makes: the title's rule, then the job's names checked before anything is
// fetched.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "job/stream_files.h"
#include "platform/error.h"
#include "platform/file_names.h"
#include "platform/platform.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;
using platform::name_refusal;

// A file name, or the reason the job stops before fetching.
struct outcome {
  std::optional<std::string> name;
  name_refusal refusal{};
};
outcome kept(std::string name) {
  return {std::move(name), {}};
}
outcome refused(name_refusal why) {
  return {std::nullopt, why};
}

struct title_row {
  std::string title;
  outcome on_linux;
  outcome on_windows;
};

#ifdef _WIN32
const outcome& on_this_system(const title_row& row) {
  return row.on_windows;
}
#else
const outcome& on_this_system(const title_row& row) {
  return row.on_linux;
}
#endif

TEST(FileNameRule, TitleBecomesTheNameOfItsFilesOrStopsTheJob) {
  const std::vector<title_row> rows = {
      {"Plain title", kept("Plain title"), kept("Plain title")},
      {"中文 标题：第1集（上）", kept("中文 标题：第1集（上）"), kept("中文 标题：第1集（上）")},
      {"A/B", kept("AB"), kept("AB")},
      {"a\\b/c:d*e?f\"g<h>i|j", kept("abcdefghij"), kept("abcdefghij")},
      {"第1集: 开始", kept("第1集 开始"), kept("第1集 开始")},
      {"/\\:*?\"<>|", kept(""), kept("")},
      {"", kept(""), kept("")},
      {"  spaced  ", kept("  spaced  "), kept("  spaced  ")},
      {"结尾是点.", kept("结尾是点."), kept("结尾是点.")},
      {"结尾是空格 ", kept("结尾是空格 "), kept("结尾是空格 ")},
      {"...", kept("..."), kept("...")},
      {"del\x7f kept", kept("del\x7f kept"), kept("del\x7f kept")},
      // No Windows name holds a control character: there the title loses it.
      {"tab\there", kept("tab\there"), kept("tabhere")},
      {"视频\t标题", kept("视频\t标题"), kept("视频标题")},
      {"line\nfeed\r\x01\x1f end", kept("line\nfeed\r\x01\x1f end"), kept("linefeed end")},
      {"\t", kept("\t"), kept("")},
      // Device names, with or without an ending, in any case.
      {"CON", kept("CON"), refused(name_refusal::device)},
      {"nul", kept("nul"), refused(name_refusal::device)},
      {"Lpt9", kept("Lpt9"), refused(name_refusal::device)},
      {"COM1.tar.gz", kept("COM1.tar.gz"), refused(name_refusal::device)},
      {"AUX.2024 回顾", kept("AUX.2024 回顾"), refused(name_refusal::device)},
      {"PRN ", kept("PRN "), refused(name_refusal::device)},
      {"CON\t", kept("CON\t"), refused(name_refusal::device)},  // dropped, then a device
      {"C/O/N", kept("CON"), refused(name_refusal::device)},
      {"CONSOLE", kept("CONSOLE"), kept("CONSOLE")},
      {"my CON", kept("my CON"), kept("my CON")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.title));
    const outcome& expected = on_this_system(row);
    const std::string name = platform::file_name_from_title(row.title);
    const stream_files files(job_folders{}, name);
    if (expected.name) {
      EXPECT_EQ(name, *expected.name);
      EXPECT_NO_THROW(files.check_names());
      continue;
    }
    try {
      files.check_names();
      ADD_FAILURE() << "kept as " << ::testing::PrintToString(name);
    } catch (const file_error& error) {
      EXPECT_EQ(error.step(), file_error::operation::create_file);
      EXPECT_EQ(error.code(), make_error_code(expected.refusal));
    }
  }
}

// Names that did not come through a title's rule: Windows keeps them under
// another name or not at all, Linux keeps every one.
TEST(FileNameRule, NamesTheSystemWouldNotKeepSayWhy) {
  struct name_row {
    std::string name;
    std::optional<name_refusal> on_windows;
  };
  const std::vector<name_row> rows = {
      {"clip.mp4", std::nullopt},
      {"第1集: 开始.mp4", name_refusal::character},
      {"tab\there.mp4", name_refusal::character},
      {"a|b.mp4", name_refusal::character},
      {"NUL.mp4", name_refusal::device},
      {"clip.mp4.", name_refusal::altered},
      {"clip.mp4 ", name_refusal::altered},
  };
  for (const auto& [name, on_windows] : rows) {
    SCOPED_TRACE(::testing::PrintToString(name));
    const std::error_code refusal =
        platform::refusal_of(fs::path("Sorvane") / platform::path_from_utf8(name));
#ifdef _WIN32
    EXPECT_EQ(refusal, on_windows ? make_error_code(*on_windows) : std::error_code{});
#else
    EXPECT_EQ(refusal, std::error_code{});
#endif
  }
}

}  // namespace
}  // namespace kavrel
