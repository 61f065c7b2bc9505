// What a video's title becomes as the names of its files, and which names
// the system would not keep, on each system, through the same calls a job
// makes: the job's names made from the title, then checked before anything
// is fetched.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "job/stream_files.h"
#include "platform/error.h"
#include "platform/file_names.h"
#include "platform/own_files.h"
#include "platform/platform.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;
using platform::name_refusal;

// A file name, or the reason the job stops before fetching.
struct outcome {
  std::optional<std::string> name;
  name_refusal refusal{};
  bool shortened = false;
};
outcome kept(std::string name) {
  return {std::move(name), {}};
}
outcome cut_to(std::string name) {
  return {std::move(name), {}, true};
}
outcome refused(name_refusal why) {
  return {std::nullopt, why};
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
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
  // Windows counts a name in UTF-16 units; under Wine the names are the
  // host's, counted in bytes as on Linux.
  const bool windows_counts_bytes = platform::name_units("😀") == 4;
  const auto long_row = [&](std::string title, outcome on_linux, outcome on_windows) {
    return title_row{std::move(title), on_linux, windows_counts_bytes ? on_linux : on_windows};
  };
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
      // Control characters, on every system: Windows holds none in a name,
      // and a line feed in a name breaks every line that shows it.
      {"del\x7f gone", kept("del gone"), kept("del gone")},
      {"tab\there", kept("tabhere"), kept("tabhere")},
      {"视频\t标题", kept("视频标题"), kept("视频标题")},
      {"line\nfeed\r\x01\x1f end", kept("linefeed end"), kept("linefeed end")},
      {"\t", kept(""), kept("")},
      {"C1 \u0085\u009f gone, \u00a0 kept", kept("C1  gone, \u00a0 kept"),
       kept("C1  gone, \u00a0 kept")},
      // Bidirectional controls would show another ending than the name's own.
      {"发票\u202Egnp.exe", kept("发票gnp.exe"), kept("发票gnp.exe")},
      {"a\u202Ab\u202Bc\u202Cd\u202De\u2066f\u2067g\u2068h\u2069i\u200Ej\u200Fk\u061Cl",
       kept("abcdefghijkl"), kept("abcdefghijkl")},
      {"\u200D\u200Bjoiners kept", kept("\u200D\u200Bjoiners kept"),
       kept("\u200D\u200Bjoiners kept")},
      // Longer than a name may be with its longest ending (".mp4.<8 hex>.part",
      // 18 bytes or units): cut at a character's end, 255 bytes on Linux,
      // 255 UTF-16 units on Windows.
      long_row(repeated("😀", 62), cut_to(repeated("😀", 59)), kept(repeated("😀", 62))),
      long_row(repeated("标题😀", 40), cut_to(repeated("标题😀", 23) + "标题"),
               kept(repeated("标题😀", 40))),
      {repeated("x", 237), kept(repeated("x", 237)), kept(repeated("x", 237))},
      {repeated("x", 238), cut_to(repeated("x", 237)), cut_to(repeated("x", 237))},
      long_row(repeated("视", 300), cut_to(repeated("视", 79)), cut_to(repeated("视", 237))),
      {repeated("\t", 300) + "short", kept("short"), kept("short")},
      // Device names, with or without an ending, in any case.
      {"CON", kept("CON"), refused(name_refusal::device)},
      {"nul", kept("nul"), refused(name_refusal::device)},
      {"Lpt9", kept("Lpt9"), refused(name_refusal::device)},
      {"COM1.tar.gz", kept("COM1.tar.gz"), refused(name_refusal::device)},
      {"AUX.2024 回顾", kept("AUX.2024 回顾"), refused(name_refusal::device)},
      {"PRN ", kept("PRN "), refused(name_refusal::device)},
      {"CON\t", kept("CON"), refused(name_refusal::device)},  // dropped, then a device
      {"C/O/N", kept("CON"), refused(name_refusal::device)},
      {"CONSOLE", kept("CONSOLE"), kept("CONSOLE")},
      {"my CON", kept("my CON"), kept("my CON")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.title));
    const outcome& expected = on_this_system(row);
    const stream_files files(job_folders{}, row.title);
    if (expected.name) {
      EXPECT_EQ(files.name, *expected.name);
      EXPECT_EQ(files.shortened, expected.shortened);
      EXPECT_EQ(platform::utf8_from_path(files.finished.filename()), files.name + ".mp4");
      EXPECT_EQ(platform::utf8_from_path(files.audio.filename()), files.name + "_temp.mp3");
      // In the system's own units: bytes on Linux, UTF-16 units on Windows.
      for (const fs::path* file : {&files.audio, &files.video, &files.finished, &files.joining})
        EXPECT_LE(file->filename().native().size(), platform::longest_name);
      EXPECT_NO_THROW(files.check_names());
      continue;
    }
    try {
      files.check_names();
      ADD_FAILURE() << "kept as " << ::testing::PrintToString(files.name);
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
