/*
 * Tests running child programs and converting file names between UTF-8 and native paths, with real
 * processes and real files. Two helper programs from the test's own folder act as children: one
 * reports what it was started with, the other waits to be killed. Each case works in a temporary
 * folder of its own, where the children leave files that the test reads back. Cases that kill a
 * child start it on a second thread, learn its process id from such a file, and join the thread
 * before reading how the child ended.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/processes.h"

namespace kavrel::platform {
namespace {

namespace fs = std::filesystem;

// The child built beside this test (print_arguments.cpp).
fs::path child_program() {
  // Made absolute because the children run in another working folder, against which a relative
  // program path could be resolved.
  const fs::path self = fs::absolute(fs::path(::testing::internal::GetArgvs().front()));
  return self.parent_path() / ("print_arguments" KAVREL_EXECUTABLE_SUFFIX);
}

// The child that waits until it is killed (waits_forever.cpp).
fs::path waiting_program() {
  return child_program().parent_path() / ("waits_forever" KAVREL_EXECUTABLE_SUFFIX);
}

// Owns a new folder under the system's temporary one and deletes it with its contents on
// destruction, also when a failed ASSERT returns early. The random number keeps runs at the same
// time apart.
class scratch_folder {
 public:
  explicit scratch_folder(const std::string& name) {
    std::random_device random;
    // The name goes through path_from_utf8 since it may hold Chinese, which a plain narrow string
    // could garble on Windows.
    path_ = fs::temp_directory_path() /
            path_from_utf8("kavrel-" + name + "-" + std::to_string(random()));
    fs::create_directories(path_);
  }
  ~scratch_folder() {
    // With an error code, remove_all reports a failed deletion there instead of throwing out of
    // the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // A copy would delete the same folder a second time, perhaps while the other object still uses
  // it.
  scratch_folder(const scratch_folder&) = delete;
  scratch_folder& operator=(const scratch_folder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string read_all(const fs::path& file) {
  // Binary mode keeps zero bytes and line ends as they were written.
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each part must end with a zero byte: "a\0\0b" gives "a" and "", and the unfinished "b" is
// dropped. Empty arguments therefore keep their place.
std::vector<std::string> split_at_zero(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
    parts.push_back(text.substr(start, end - start));
  return parts;
}

// Arguments that a command line built carelessly would split, join, unquote
// or hand to a command interpreter.
const std::vector<std::string> awkward_arguments = {
    "plain",
    "two words",
    "tab\there",
    "",
    "say \"hi\"",
    "\"",
    "\"\"",
    "trailing backslash\\",
    "C:\\folder with space\\",
    "back\\\\\"slashes",
    "\\\\server\\share",
    "a & b",
    "|",
    "100%",
    "%PATH%",
    "^caret^",
    "it's",
    "<in> >out",
    "中文 标题",
    "ends with a space ",
    "-i",
};

TEST(RunProgram, ArgumentsArriveWholeInTheGivenFolder) {
  scratch_folder work("run 工作");
  const fs::path report = work.path() / "report.bin";
  std::vector<std::string> arguments = {utf8_from_path(report)};
  arguments.insert(arguments.end(), awkward_arguments.begin(), awkward_arguments.end());

  const program_end end = run_program(child_program(), arguments, work.path());

  // The child exits with the number of arguments after the report path, here 21.
  ASSERT_TRUE(end.exited_with(static_cast<int>(awkward_arguments.size())));
  const auto parts = split_at_zero(read_all(report));
  // The working folder and the "eof" mark come first, so 21 arguments make 23 parts.
  ASSERT_EQ(parts.size(), awkward_arguments.size() + 2);
  // Compares the folders themselves, as the child may spell the same one differently, for example
  // through a symbolic link.
  EXPECT_TRUE(fs::equivalent(path_from_utf8(parts[0]), work.path())) << parts[0];
  EXPECT_EQ(parts[1], "eof") << "standard input is not the null device";
  for (std::size_t i = 0; i < awkward_arguments.size(); ++i)
    EXPECT_EQ(parts[i + 2], awkward_arguments[i]) << "argument " << i;
}

// How a child ended, told apart: it could not start, it ended itself with
// a status, or something ended it (a kill, a crash), which the caller must
// not word as "could not start".
TEST(RunProgram, SaysWhetherTheChildCouldNotStartExitedOrWasEnded) {
  scratch_folder work("ends");
  using kind = program_end::kind;
  EXPECT_EQ(run_program(work.path() / "no-such-program", {}, work.path()).how, kind::not_started);
  EXPECT_EQ(run_program(work.path(), {}, work.path()).how, kind::not_started) << "a folder";
  // print_arguments with nothing to write to exits with 100.
  EXPECT_EQ(run_program(child_program(), {}, work.path()), (program_end{kind::exited, 100}));

#ifdef _WIN32
  const std::vector<std::uint32_t> ways = {0xC0000005u, 0xC000013Au};
#else
  const std::vector<std::uint32_t> ways = {SIGKILL, SIGSEGV, SIGTERM};
#endif
  for (const std::uint32_t way : ways) {
    SCOPED_TRACE(way);
    // A file for each way, so that a round can't pick up the id left by the round before.
    const fs::path announced = work.path() / ("child " + std::to_string(way) + ".pid");
    program_end end;
    // run_program returns only once the child has ended, so it needs a thread of its own while
    // this one does the killing.
    std::thread parent(
        [&] { end = run_program(waiting_program(), {utf8_from_path(announced)}, work.path()); });
    const auto id = testing::announced_id(announced, std::chrono::seconds(30));
    if (id) {
      testing::watched_process child(*id);
      EXPECT_TRUE(child.found() && child.kill(way));
    }
    // Joined before the ASSERT below: returning with the thread still joinable would end the whole
    // test program, and `end` may be read only after the thread has written it.
    parent.join();
    ASSERT_TRUE(id) << "the waiting child never started";
    EXPECT_EQ(end, (program_end{kind::stopped, way}));
  }
}

// Kavrel killed while ffmpeg runs: the child must not go on writing. A
// parent that runs a child which waits forever is killed; the child ends
// with it.
TEST(RunProgram, TheChildDiesWithItsParent) {
  scratch_folder work("orphan");
  const fs::path parent_id_file = work.path() / "parent.pid";
  const fs::path child_id_file = work.path() / "child.pid";
  program_end parent_end;
  std::thread runner([&] {
    // The first waiting program gets the path for its own id, then the command for the second one,
    // which announces itself in child.pid.
    parent_end = run_program(waiting_program(),
                             {utf8_from_path(parent_id_file), utf8_from_path(waiting_program()),
                              utf8_from_path(child_id_file)},
                             work.path());
  });
  const auto parent_id = testing::announced_id(parent_id_file, std::chrono::seconds(30));
  const auto child_id = testing::announced_id(child_id_file, std::chrono::seconds(30));
  std::optional<testing::watched_process> child;
  // Attached while the parent still lives; after the kill the child's id might already be gone.
  if (child_id) child.emplace(*child_id);
  // The parent is killed even if the child's id never came, or the join below would keep waiting
  // for it.
  if (parent_id) {
    testing::watched_process parent(*parent_id);
#ifdef _WIN32
    parent.kill(0xC000013Au);  // as Ctrl+C ends a console program
#else
    parent.kill(SIGKILL);
#endif
  }
  runner.join();
  ASSERT_TRUE(parent_id && child_id) << "the parent or its child never started";
  ASSERT_TRUE(child->found());
  const bool ended = child->ends_within(std::chrono::seconds(30));
  if (!ended) child->kill(9);  // leave nothing running behind the test
  EXPECT_TRUE(ended) << "the child outlived its killed parent";
  EXPECT_EQ(parent_end.how, program_end::kind::stopped);
}

TEST(Paths, ChineseFileNameIsCreatedWrittenFoundAndDeleted) {
  scratch_folder work("paths");
  const std::string name = "标题：测试 视频_temp.mp4";
  const fs::path file = work.path() / path_from_utf8(name);
  EXPECT_EQ(utf8_from_path(path_from_utf8(name)), name);

  std::FILE* out = open_file(file, "wb");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(std::fwrite("12345", 1, 5, out), 5u);
  // Buffered bytes may reach the file only on closing, so a failed write can first show here.
  ASSERT_EQ(std::fclose(out), 0);

  ASSERT_TRUE(fs::is_regular_file(file));
  EXPECT_EQ(fs::file_size(file), 5u);
  std::vector<std::string> listed;
  for (const auto& entry : fs::directory_iterator(work.path()))
    listed.push_back(utf8_from_path(entry.path().filename()));
  EXPECT_EQ(listed, std::vector<std::string>{name});

  std::FILE* in = open_file(file, "rb");
  ASSERT_NE(in, nullptr);
  // Eight zeroed bytes for five read: the three left over end the string, and asking for eight
  // shows that the file holds no more than five.
  char back[8] = {};
  EXPECT_EQ(std::fread(back, 1, sizeof back, in), 5u);
  std::fclose(in);
  EXPECT_EQ(std::string(back), "12345");

  EXPECT_TRUE(fs::remove(file));
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace kavrel::platform
