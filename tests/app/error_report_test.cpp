#include "app/error_report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

struct sentence_case {
  std::shared_ptr<const std::exception> error;
  std::string sentence;
};

template <typename Error>
std::shared_ptr<const std::exception> hold(Error error) {
  return std::make_shared<const Error>(std::move(error));
}

// Each kind of failure gets its own sentence, and the report carries the
// error's own text (the address or path and the reason) after it.
TEST(ErrorReport, SentenceByKindThenTheDetail) {
  const std::vector<sentence_case> cases = {
      {hold(request(failure::host_not_found)),
       "找不到服务器（域名无法解析），请检查网络连接后再试。"},
      {hold(request(failure::connect_failed)),
       "连不上服务器（连接被拒绝或无法建立），请检查网络连接和代理设置后再试。"},
      {hold(request(failure::timed_out)), "连接服务器超时，请检查网络连接后再试。"},
      {hold(request(failure::stalled)), "服务器长时间没有发来数据，下载停了下来，请稍后再试。"},
      {hold(request(failure::certificate)),
       "无法与服务器建立安全连接（证书不受信任或握手失败），请检查系统时间和证书包"
       "（ca-certificates），也留意网络是否被人拦截。"},
      {hold(request(failure::no_length)), "服务器的回答没有给出文件大小，无法下载，请稍后再试。"},
      {hold(request(failure::bad_length)),
       "服务器给出的文件大小或数据范围不对，无法下载，请稍后再试。"},
      {hold(request(failure::redirects)),
       "服务器把请求转来转去太多次（可能是循环转向），请稍后再试。"},
      {hold(request(failure::refused_scheme)),
       "这个地址（或服务器转去的地址）不是 http 或 https 地址，Kavrel "
       "不会去取，这个视频无法下载。"},
      {hold(request(failure::cut)), "传输中连接断开了，重试也没能接上，请检查网络连接后再试。"},
      {hold(request(failure::other)), "网络请求失败，请检查网络连接后再试。"},
      {hold(request(failure::too_slow)),
       "服务器发来数据的速度太慢，长时间几乎没有进展，下载停了下来，请稍后再试。"},
      {hold(request(failure::bad_address)), "这个地址的格式不对，无法访问，这个视频无法下载。"},
      {hold(request(failure::not_http)),
       "这个地址上回答的不是网页服务器（对方不讲 HTTP），这个视频无法下载。"},
      {hold(request(failure::short_body)),
       "服务器发来的数据比它声明的少（还没发完就结束了），重试也没能补全，请稍后再试。"},
      {hold(request(failure::bad_encoding)), "服务器发来的压缩数据已损坏，无法解开，请稍后再试。"},
      {hold(request(failure::too_large)),
       "服务器发来的页面大得不正常，为了安全已停止读取：https://www.bilibili.com/video/"
       "av170001。"},
      {hold(request_error(failure::error_status, "https://www.bilibili.com/ranking/all/0/0/1",
                          "answered 503", 503)),
       "服务器拒绝了这个页面（HTTP状态码503），无法读取：https://www.bilibili.com/ranking/all/0/0/"
       "1。请稍后再试。"},
      {hold(file(step::create_folder, std::errc::not_a_directory)),
       "无法创建文件夹，路径上有一个同名的文件挡住了文件夹，请移走它后再试。"},
      {hold(file(step::create_folder, std::errc::permission_denied)),
       "无法创建文件夹，没有写入权限，请在自己有权写入的文件夹里启动 Kavrel。"},
      {hold(file(step::create_file, std::errc::filename_too_long)),
       "无法创建文件，文件名太长（多半是视频标题太长），这个视频无法保存。"},
      {hold(file(step::create_file, std::errc::read_only_file_system)),
       "无法创建文件，磁盘是只读的，请在可以写入的文件夹里启动 Kavrel。"},
      {hold(file(step::create_file, std::errc::is_a_directory)),
       "无法创建文件，那里已经有一个同名的文件夹，请移走它后再试。"},
      {hold(file(step::write_file, std::errc::no_space_on_device)),
       "无法写入文件，磁盘已满，请腾出空间后再试。"},
      {hold(file(step::write_file, std::errc::io_error)),
       "无法写入文件，磁盘读写出错，请检查磁盘后再试。"},
      {hold(file(step::write_file, std::errc::too_many_files_open)),
       "无法写入文件，请检查磁盘空间和文件夹权限后再试。"},
      {hold(fs::filesystem_error("is_directory", fs::path("Sorvane/temp"),
                                 std::make_error_code(std::errc::permission_denied))),
       "无法访问文件或文件夹，没有写入权限，请在自己有权写入的文件夹里启动 Kavrel。"},
      {hold(std::out_of_range("ranking zone index 13 is out of range")),
       "发生了意料之外的错误，请把下面的详情告诉开发者。"},
  };
  for (const sentence_case& c : cases) {
    EXPECT_EQ(error_report(*c.error),
              "出错了：" + c.sentence + "\n  详情：" + std::string(c.error->what()) + "\n")
        << c.error->what();
  }
}

// The detail names what failed: the address of a request, the path of a file.
TEST(ErrorReport, DetailNamesTheAddressOrPath) {
  const std::string on_request = error_report(request(failure::stalled));
  EXPECT_NE(on_request.find("https://www.bilibili.com/video/av170001"), std::string::npos);
  const std::string on_file = error_report(file(step::write_file, std::errc::no_space_on_device));
  EXPECT_NE(on_file.find("Sorvane/temp/标题_temp.mp4"), std::string::npos) << on_file;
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
  EXPECT_EQ(error_sentence(too_long),
            "无法创建文件，文件名太长（多半是视频标题太长），这个视频无法保存。");

  std::ofstream(folder / "Sorvane") << "a file where the folder should be";
  std::error_code made;
  fs::create_directories(folder / "Sorvane" / "temp", made);
  ASSERT_TRUE(made);
  EXPECT_EQ(error_sentence(file_error(step::create_folder, folder / "Sorvane" / "temp", made)),
            "无法创建文件夹，路径上有一个同名的文件挡住了文件夹，请移走它后再试。");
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
