// What only Windows has: the program search order with PATHEXT, wide file
// names, batch files, and the console's line ends.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>

#include "platform/platform.h"

namespace kavrel::platform {
namespace {

namespace fs = std::filesystem;

std::optional<std::wstring> variable(const wchar_t* name) {
  wchar_t value[32768];
  const DWORD size = GetEnvironmentVariableW(name, value, 32768);
  if (size == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  return std::wstring(value, size);
}

void set_variable(const wchar_t* name, const std::optional<std::wstring>& value) {
  SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
}

// A path in the temporary folder, removed with all it holds however the case
// ends: a failed assertion returns early, a throw skips the rest.
class removed_at_end {
 public:
  explicit removed_at_end(const char* name) : path_(fs::temp_directory_path() / name) {}
  ~removed_at_end() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  removed_at_end(const removed_at_end&) = delete;
  removed_at_end& operator=(const removed_at_end&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

fs::path own_folder() {
  wchar_t name[MAX_PATH];
  const DWORD size = GetModuleFileNameW(nullptr, name, MAX_PATH);
  return fs::path(std::wstring(name, size)).parent_path();
}

// Folders of empty files standing in for programs, with PATH and PATHEXT as
// each case sets them and put back afterwards.
class program_search : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    root_ = fs::temp_directory_path() / ("kavrel-search-" + std::to_string(random()));
    fs::create_directories(root_);
    saved_path_ = variable(L"PATH");
    saved_pathext_ = variable(L"PATHEXT");
  }
  void TearDown() override {
    set_variable(L"PATH", saved_path_);
    set_variable(L"PATHEXT", saved_pathext_);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path folder(const std::wstring& name) {
    fs::create_directories(root_ / name);
    return root_ / name;
  }
  static fs::path put(const fs::path& folder, const std::wstring& file) {
    std::ofstream(folder / file).put('x');
    return folder / file;
  }
  static void set_path(const std::wstring& path) { set_variable(L"PATH", path); }
  static void set_pathext(const std::optional<std::wstring>& pathext) {
    set_variable(L"PATHEXT", pathext);
  }
  static void expect_found(std::string_view name, const fs::path& expected) {
    const auto found = find_program(name);
    ASSERT_TRUE(found) << name << " not found";
    EXPECT_TRUE(fs::equivalent(*found, expected))
        << name << ": " << utf8_from_path(*found) << " instead of " << utf8_from_path(expected);
  }

  fs::path root_;
  std::optional<std::wstring> saved_path_, saved_pathext_;
};

TEST_F(program_search, OwnFolderComesBeforePath) {
  // print_arguments.exe is built beside this test.
  const fs::path first = folder(L"first");
  put(first, L"print_arguments.exe");
  set_path(first.native());
  set_pathext(L".EXE");
  expect_found("print_arguments", own_folder() / L"print_arguments.exe");
}

TEST_F(program_search, PathFoldersInOrderEachWithEveryEnding) {
  const fs::path a = folder(L"a"), b = folder(L"b 文件夹");
  const fs::path a_tool = put(a, L"tool.cmd");
  put(b, L"tool.exe");
  const fs::path b_only = put(b, L"only_b.EXE");
  set_path(L";" + a.native() + L";;\"" + b.native() + L"\";");
  set_pathext(std::nullopt);  // unset: .COM;.EXE;.BAT;.CMD

  // Windows looks for every ending in one folder before the next folder.
  expect_found("tool", a_tool);
  expect_found("only_b", b_only);
  EXPECT_EQ(find_program("nowhere"), std::nullopt);
}

TEST_F(program_search, EndingsComeFromPathextInItsOrder) {
  const fs::path a = folder(L"a");
  const fs::path com = put(a, L"tool.com");
  const fs::path exe = put(a, L"tool.exe");
  put(a, L"script.cmd");
  set_path(a.native());

  set_pathext(L".EXE;.COM");
  expect_found("tool", exe);
  set_pathext(L".COM;.EXE");
  expect_found("tool", com);
  set_pathext(L".EXE");
  EXPECT_EQ(find_program("script"), std::nullopt) << ".CMD is not in PATHEXT";
}

TEST_F(program_search, NameWithItsEndingIsTriedAsWritten) {
  const fs::path a = folder(L"a");
  const fs::path exe = put(a, L"tool.exe");
  const fs::path odd = put(a, L"tool.v2");
  set_path(a.native());
  set_pathext(L".EXE");
  expect_found("tool.exe", exe);
  expect_found("tool.v2", odd);
}

TEST_F(program_search, FoldersAreNotPrograms) {
  const fs::path a = folder(L"a");
  folder(L"a/tool.exe");
  set_path(a.native());
  set_pathext(L".EXE");
  EXPECT_EQ(find_program("tool"), std::nullopt);
}

TEST(RunProgram, BatchFilesAreNeverStarted) {
  // cmd.exe would run them with its own reading of the command line.
  const removed_at_end made("kavrel-batch");
  const fs::path& folder = made.path();
  fs::create_directories(folder);
  const fs::path marker = folder / "ran.txt";
  std::ofstream(folder / "job.bat") << "echo ran > \"" << marker.string() << "\"\r\n";
  std::ofstream(folder / "job.CMD") << "echo ran > \"" << marker.string() << "\"\r\n";
  EXPECT_EQ(run_program(folder / "job.bat", {}, folder).how, program_end::kind::not_started);
  EXPECT_EQ(run_program(folder / "job.CMD", {}, folder).how, program_end::kind::not_started);
  EXPECT_FALSE(fs::exists(marker));
}

TEST(Paths, Utf8TitlesBecomeTheSameWideNames) {
  // What Windows itself lists for the name, not a code-page guess.
  const removed_at_end made("kavrel-wide");
  const fs::path& folder = made.path();
  fs::create_directories(folder);
  std::FILE* file = open_file(folder / path_from_utf8("哔哩 “视频” 😀.mp4"), "wb");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW((folder / L"*.mp4").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  FindClose(search);
  EXPECT_EQ(std::wstring(found.cFileName), L"哔哩 “视频” 😀.mp4");
}

// Standard output, pointed at a file for the time of one case.
class captured_standard_output {
 public:
  explicit captured_standard_output(const fs::path& file) {
    std::fflush(stdout);
    saved_ = _dup(_fileno(stdout));
    const int target = _wopen(file.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC, 0666);
    _dup2(target, _fileno(stdout));
    _close(target);
  }
  ~captured_standard_output() {
    std::fflush(stdout);
    _dup2(saved_, _fileno(stdout));
    _close(saved_);
  }
  captured_standard_output(const captured_standard_output&) = delete;
  captured_standard_output& operator=(const captured_standard_output&) = delete;

 private:
  int saved_ = -1;
};

TEST(Console, BytesWrittenAreTheBytesTheProgramWrote) {
  const removed_at_end made("kavrel-console.txt");
  const fs::path& file = made.path();
  const std::string text =
      "视频.mp4文件大小 ：1.00 MB\n\r[下载进度]:>>2.00%\r[下载进度]:>>>4.00%\n";
  {
    captured_standard_output capture(file);
    // As a freshly started program has it: text mode, "\n" written as "\r\n".
    _setmode(_fileno(stdout), _O_TEXT);
    prepare_console();
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
  std::ifstream in(file, std::ios::binary);
  const std::string written{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  in.close();
  // No line-end translation at all: "\n" stays a bare line feed.
  EXPECT_EQ(written, text);
}

TEST(Console, StandardOutputToAFileIsNoTerminal) {
  const removed_at_end made("kavrel-terminal.txt");
  const fs::path& file = made.path();
  bool terminal = true;
  {
    captured_standard_output capture(file);
    terminal = is_terminal(stdout);
  }
  EXPECT_FALSE(terminal);
}

}  // namespace
}  // namespace kavrel::platform
