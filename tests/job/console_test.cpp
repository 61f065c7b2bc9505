#include "job/console.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <variant>
#include <vector>

#include "job/progress.h"
#include "output_reader.h"

namespace kavrel {
namespace {

using testing::output_reader;

std::string update(std::uint64_t received, std::uint64_t announced) {
  std::string text;
  append_progress(text, received, announced);
  return text;
}

std::size_t updates_in(const std::string& text) {
  std::size_t count = 0;
  for (auto at = text.find("\r[下载进度]:"); at != std::string::npos;
       at = text.find("\r[下载进度]:", at + 1))
    ++count;
  return count;
}

struct progress {
  std::uint64_t received, announced;
};
struct flush_now {};
using step = std::variant<std::string, progress, flush_now>;

// What a console in `chosen` mode writes for these steps, all within one
// flush interval (an hour: no timer flush comes between them).
std::string run(console::mode chosen, const std::vector<step>& steps) {
  output_reader output(output_reader::kind::pipe);
  {
    console out(output.file(), chosen, std::chrono::hours(1));
    for (const step& s : steps) {
      if (const auto* text = std::get_if<std::string>(&s)) out.write(*text);
      if (const auto* p = std::get_if<progress>(&s)) out.write_progress(p->received, p->announced);
      if (std::holds_alternative<flush_now>(s)) out.flush();
    }
  }
  return output.finish();
}

TEST(Console, EveryUpdateModeWritesAllNewestUpdateModeOnlyWhatIsSeen) {
  const std::string retry = "\n连接出错（cut），0.02秒后重试（第1次，最多4次）\n";
  struct sequence {
    const char* name;
    std::vector<step> steps;
    std::string newest;  // what newest_update writes; every_update writes every step
  };
  const std::vector<sequence> sequences = {
      {"a whole stream",
       {std::string("a.mp3文件大小 ：0.00 MB\n"), progress{1024, 3000}, progress{2048, 3000},
        progress{3000, 3000}, std::string("\n"), std::string("a.mp4文件大小 ：0.00 MB\n"),
        progress{1024, 2048}, progress{2048, 2048}, std::string("\n正在混流中。。。\n")},
       "a.mp3文件大小 ：0.00 MB\n" + update(3000, 3000) + "\na.mp4文件大小 ：0.00 MB\n" +
           update(2048, 2048) + "\n正在混流中。。。\n"},
      {"a cut stream shows where it stopped before the retry line",
       {progress{1024, 9000}, progress{2048, 9000}, retry, progress{3072, 9000},
        progress{9000, 9000}},
       update(2048, 9000) + retry + update(9000, 9000)},
      {"text without a line feed still follows the update it ends",
       {progress{1024, 2048}, progress{2048, 2048}, std::string("混流完成！！！"),
        std::string("\n下载完成！用时1.00秒\n")},
       update(2048, 2048) + "混流完成！！！\n下载完成！用时1.00秒\n"},
      {"a flush shows the newest update and nothing twice",
       {progress{1024, 4096}, progress{2048, 4096}, flush_now{}, flush_now{}, progress{3072, 4096},
        flush_now{}, std::string("\n")},
       update(2048, 4096) + update(3072, 4096) + "\n"},
      {"the same count again is still an update",
       {progress{10, 20}, progress{10, 20}},
       update(10, 20)},
      {"text alone", {std::string("未找到ffmpeg\n"), std::string("x")}, "未找到ffmpeg\nx"},
  };
  for (const auto& [name, steps, newest] : sequences) {
    SCOPED_TRACE(name);
    std::string every;
    for (const step& s : steps) {
      if (const auto* text = std::get_if<std::string>(&s)) every += *text;
      if (const auto* p = std::get_if<progress>(&s)) every += update(p->received, p->announced);
    }
    EXPECT_EQ(run(console::mode::every_update, steps), every);
    EXPECT_EQ(run(console::mode::newest_update, steps), newest);
  }
}

TEST(Console, FullBufferOfUpdatesIsWrittenWhole) {
  // More than the buffer holds, within one flush interval.
  std::vector<step> steps;
  std::string every;
  constexpr std::uint64_t size = 10'000 * 1024;
  for (std::uint64_t received = 1024; received <= size; received += 1024) {
    steps.push_back(progress{received, size});
    every += update(received, size);
  }
  EXPECT_EQ(run(console::mode::every_update, steps), every);
  EXPECT_EQ(run(console::mode::newest_update, steps), update(size, size));
}

std::string contents(std::FILE* file) {
  std::string text;
  char piece[4096];
  for (off_t at = 0;; at += static_cast<off_t>(text.size() - static_cast<std::size_t>(at))) {
    const ssize_t got = ::pread(::fileno(file), piece, sizeof piece, at);
    if (got <= 0) return text;
    text.append(piece, static_cast<std::size_t>(got));
  }
}

TEST(Console, SlowUpdatesAreShownOnTheTimerAsTheyCome) {
  // An update every 5 ms on the console's clock and a 30 ms flush interval:
  // the bar moves every sixth update, as the updates come, not just once at
  // the end. The clock moves only when the test says.
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  auto now = console::clock::time_point{};
  std::string before_the_end;
  {
    console out(file, console::mode::newest_update, std::chrono::milliseconds(30),
                [&now] { return now; });
    for (std::uint64_t received = 1; received <= 40; ++received) {
      now += std::chrono::milliseconds(5);
      out.write_progress(received, 40);
    }
    before_the_end = contents(file);
  }
  const std::string all = contents(file);
  std::fclose(file);
  std::string shown;
  for (std::uint64_t received = 6; received <= 36; received += 6) shown += update(received, 40);
  EXPECT_EQ(before_the_end, shown);
  EXPECT_EQ(all, shown + update(40, 40));
}

TEST(Console, OnlyATerminalGetsTheNewestUpdateOnly) {
  output_reader pipe(output_reader::kind::pipe), terminal(output_reader::kind::terminal);
  std::FILE* file = std::tmpfile();
  EXPECT_EQ(mode_for(pipe.file()), console::mode::every_update);
  EXPECT_EQ(mode_for(file), console::mode::every_update);
  EXPECT_EQ(mode_for(terminal.file()), console::mode::newest_update);
  std::fclose(file);
}

// What the program's own standard output shows of a stream of 200 pieces,
// when standard output is `shape`: in a child process whose standard output
// it is, with the console made over it as the program's main makes it.
std::string standard_output_of_a_stream(output_reader::kind shape) {
  output_reader output(shape);
  std::fflush(stdout);  // nothing of this test program's own may reach the child's output
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(output.write_fd(), STDOUT_FILENO);
    {
      console out(stdout, mode_for(stdout));
      for (std::uint64_t piece = 1; piece <= 200; ++piece)
        out.write_progress(piece * 1024, 200 * 1024);
      out.write("\n");
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return output.finish();
}

TEST(Console, StandardOutputIsThinnedOnATerminalOnly) {
  std::string every;
  for (std::uint64_t piece = 1; piece <= 200; ++piece) every += update(piece * 1024, 200 * 1024);
  EXPECT_EQ(standard_output_of_a_stream(output_reader::kind::pipe), every + "\n");
  const std::string shown = standard_output_of_a_stream(output_reader::kind::terminal);
  EXPECT_TRUE(shown.ends_with(update(200 * 1024, 200 * 1024) + "\n")) << shown;
  // 200 quick updates take well under a flush interval: only a console that
  // writes every update, or a machine stalled for seconds, shows half.
  EXPECT_LT(updates_in(shown), 100u);
}

}  // namespace
}  // namespace kavrel
