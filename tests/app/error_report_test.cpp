#include "app/error_report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "app/error_text.h"
#include "job/console.h"
#include "job/progress.h"
#include "net/error.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;
using failure = request_error::failure;
using step = file_error::operation;

request_error request(failure kind) {
  return request_error(kind, "https://www.bilibili.com/video/av170001", "the library's reason");
}

file_error file(step what, std::errc code) {
  return file_error(what, fs::path("Sorvane/temp/标题_temp.mp4"), std::make_error_code(code));
}

// Whether a sentence is one sentence that ends with what the reader can do:
// its last clause asks something of them (请…, 留意…) or, where nothing can
// be done, says that this video cannot be had.
::testing::AssertionResult ends_with_what_to_do(const std::string& sentence) {
  const std::string full_stop = "。", comma = "，";
  if (!sentence.ends_with(full_stop) || sentence.find(full_stop) != sentence.size() - 3 ||
      sentence.find('\n') != std::string::npos)
    return ::testing::AssertionFailure() << "not one sentence: " << sentence;
  const auto comma_at = sentence.rfind(comma);
  const std::string last =
      comma_at == std::string::npos ? sentence : sentence.substr(comma_at + comma.size());
  for (const char* advice : {"请", "留意"})
    if (last.find(advice) != std::string::npos) return ::testing::AssertionSuccess();
  if (last.starts_with("这个视频无法")) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "does not end with what to do: " << sentence;
}

// The whole report: the sentence, then a detail line with the error's own
// text, which carries `what_failed` (the address or the path).
void expect_report(const std::exception& error, const std::string& what_failed) {
  SCOPED_TRACE(error.what());
  const std::string report = error_report(error);
  EXPECT_EQ(report,
            "出错了：" + error_sentence(error) + "\n  详情：" + std::string(error.what()) + "\n");
  const auto detail = report.find("\n  详情：");
  ASSERT_NE(detail, std::string::npos);
  EXPECT_NE(report.find(what_failed, detail), std::string::npos) << report;
  EXPECT_TRUE(ends_with_what_to_do(error_sentence(error)));
}

// Each kind of failure gets a sentence of its own that ends with what to do,
// and the report carries the error's own text (the address or path and the
// reason) on the line after it. Holds for any table that keeps these rules.
TEST(ErrorReport, SentenceByKindThenTheDetail) {
  // Request failures: every kind up to `other`, the last, which is the
  // general sentence that no other kind may fall back to.
  std::map<std::string, std::string> kind_of_sentence;
  for (int number = 0; number <= static_cast<int>(failure::other); ++number) {
    const request_error error = request(static_cast<failure>(number));
    expect_report(error, "https://www.bilibili.com/video/av170001");
    const auto [at, added] = kind_of_sentence.emplace(error_sentence(error), "kind " +
                                                                            std::to_string(number));
    EXPECT_TRUE(added) << "kind " << number << " shares its sentence with " << at->second;
  }

  // File failures: each step with each system error the report tells apart,
  // and one it does not know (too many open files), which gets the general
  // advice. The step and the reason each show.
  const std::vector<std::errc> known = {
      std::errc::no_space_on_device,    std::errc::filename_too_long,
      std::errc::permission_denied,     std::errc::read_only_file_system,
      std::errc::not_a_directory,       std::errc::is_a_directory,
      std::errc::io_error,
  };
  for (const step what : {step::create_folder, step::create_file, step::write_file}) {
    std::map<std::string, std::errc> code_of_sentence;
    const std::string general = error_sentence(file(what, std::errc::too_many_files_open));
    for (const std::errc code : known) {
      const file_error error = file(what, code);
      expect_report(error, "Sorvane/temp/标题_temp.mp4");
      const std::string sentence = error_sentence(error);
      EXPECT_NE(sentence, general) << "a known error gets only the general advice: " << sentence;
      EXPECT_TRUE(code_of_sentence.emplace(sentence, code).second)
          << "two errors share: " << sentence;
      // The same reason after another step is another sentence.
      EXPECT_TRUE(kind_of_sentence.emplace(sentence, error.what()).second)
          << "shared with " << kind_of_sentence[sentence];
    }
    expect_report(file(what, std::errc::too_many_files_open), "Sorvane/temp/标题_temp.mp4");
  }

  // A failure of the file system library names its path too; anything else
  // is reported as unexpected, with its own text as the detail.
  const fs::filesystem_error listing("is_directory", fs::path("Sorvane/temp"),
                                     std::make_error_code(std::errc::permission_denied));
  expect_report(listing, "Sorvane/temp");
  const std::out_of_range unexpected("ranking zone index 13 is out of range");
  expect_report(unexpected, "ranking zone index 13");
  for (const std::exception* error : std::initializer_list<const std::exception*>{&listing,
                                                                                   &unexpected})
    EXPECT_TRUE(kind_of_sentence.emplace(error_sentence(*error), error->what()).second)
        << error_sentence(*error);
}

// Codes as the system gives them (errno values, not portable conditions) find
// the same sentences.
TEST(ErrorReport, ErrorNumbersFromTheSystem) {
  const fs::path folder = fs::temp_directory_path() / ("kavrel_report_" + std::to_string(getpid()));
  fs::create_directories(folder);
  const fs::path long_name = folder / (std::string(300, 'x') + ".mp4");
  std::FILE* opened = std::fopen(long_name.c_str(), "wb");
  const int number = errno;
  ASSERT_EQ(opened, nullptr);
  const file_error too_long(step::create_file, long_name, {number, std::generic_category()});
  EXPECT_EQ(error_sentence(too_long), error_sentence(file(step::create_file,
                                                          std::errc::filename_too_long)));

  std::ofstream(folder / "Sorvane") << "a file where the folder should be";
  std::error_code made;
  fs::create_directories(folder / "Sorvane" / "temp", made);
  ASSERT_TRUE(made);
  EXPECT_EQ(error_sentence(file_error(step::create_folder, folder / "Sorvane" / "temp", made)),
            error_sentence(file(step::create_folder, std::errc::not_a_directory)));
  fs::remove_all(folder);
}

std::string contents(std::FILE* stream) {
  std::fflush(stream);
  std::rewind(stream);
  std::string text;
  char piece[256];
  for (std::size_t n; (n = std::fread(piece, 1, sizeof piece, stream)) > 0;) text.append(piece, n);
  return text;
}

// One write: a text, or a progress update of received out of announced bytes.
struct piece {
  std::string text;
  std::uint64_t received = 0, announced = 0;
  bool progress() const { return announced != 0; }
};

struct line_case {
  const char* what;
  std::vector<piece> written;
  bool line_open;
};

piece update(std::uint64_t received, std::uint64_t announced) {
  return {"", received, announced};
}

using file_handle = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

file_handle temporary_file() {
  return {std::tmpfile(), std::fclose};
}

// A progress line still open is ended with a line feed before the report;
// after a finished line nothing comes between, so no empty line. The report
// itself never starts with a line feed.
TEST(ErrorReport, LineFeedOnlyAfterAnOpenLine) {
  const std::vector<line_case> cases = {
      {"nothing written", {}, false},
      {"open progress line", {{"a.mp3文件大小 ：1.00 MB\n"}, update(4, 100)}, true},
      {"progress line ended", {update(100, 100), {"\n"}}, false},
      {"finished line", {{"正在混流中。。。\n"}}, false},
      {"text without its line end", {{"混流完成！！！"}}, true},
  };
  const std::string report = error_report(request(failure::stalled));
  for (const line_case& c : cases) {
    const file_handle out = temporary_file(), errors = temporary_file();
    ASSERT_TRUE(out && errors);
    std::string written;
    {
      console screen(out.get());
      run_reporting_errors(
          [&] {
            for (const piece& p : c.written) {
              if (p.progress()) {
                screen.write_progress(p.received, p.announced);
                append_progress(written, p.received, p.announced);
              } else {
                screen.write(p.text);
                written += p.text;
              }
            }
            throw request(failure::stalled);
          },
          screen, errors.get());
      // Everything the command wrote is out before the report.
      EXPECT_EQ(contents(out.get()), written + (c.line_open ? "\n" : "")) << c.what;
    }
    EXPECT_EQ(contents(errors.get()), report) << c.what;
  }
}

// The line a report has ended stays ended: a second failure at once gets no
// further line feed.
TEST(ErrorReport, TwoReportsInARowAfterAProgressLine) {
  const file_handle out = temporary_file(), errors = temporary_file();
  ASSERT_TRUE(out && errors);
  console screen(out.get());
  run_reporting_errors(
      [&] {
        screen.write_progress(4, 100);
        throw request(failure::cut);
      },
      screen, errors.get());
  run_reporting_errors([] { throw request(failure::host_not_found); }, screen, errors.get());
  EXPECT_EQ(contents(out.get()), "\r[下载进度]:>>4.00%\n");
  EXPECT_EQ(contents(errors.get()),
            error_report(request(failure::cut)) + error_report(request(failure::host_not_found)));
}

TEST(ErrorReport, SomethingThatIsNoException) {
  const file_handle out = temporary_file(), errors = temporary_file();
  ASSERT_TRUE(out && errors);
  console screen(out.get());
  run_reporting_errors([] { throw 42; }, screen, errors.get());
  EXPECT_EQ(contents(errors.get()), std::string(unknown_error_report));
}

}  // namespace
}  // namespace kavrel
