#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/error_report.h"
#include "app/error_text.h"
#include "job/console.h"
#include "job/retry_line.h"
#include "net/back_off.h"
#include "net/error.h"
#include "platform/platform.h"
#include "support/environment.h"
#include "support/job_fixture.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::milliseconds;

constexpr const char* done = "全部下载完成！";

class RankTest : public testing::job_fixture {
 protected:
  // The commands as the program has them, pointed at this test's site and folders.
  commands app() { return commands(settings{site.origin(), limits, folders}, out()); }

  static std::string list_page(const std::vector<std::string>& links) {
    std::string body = "<html><body><ul class=\"rank-list\">\n";
    for (const auto& link : links)
      body += "<li class=\"rank-item\"><div class=\"content\"><div class=\"info\"><a href=\"" +
              link + "\" target=\"_blank\" class=\"title\">x</a></div></div></li>\n";
    return body + "</ul></body></html>";
  }

  // Serves the list of ranking choice (1, 3, 1, 2) with these links.
  void add_list(const std::vector<std::string>& links) {
    site.add({.path = "/ranking/origin/3/1/7", .body = list_page(links)});
  }

  void add_good_video(const std::string& number, const std::string& title) {
    add_video_page(number, "<span class=\"tit\">" + title + "</span>", site.url("/audio.m4s"),
                   site.url("/video.m4s"));
  }

  void expect_finished(const std::string& title) const {
    const fs::path file = download() / platform::path_from_utf8(title + ".mp4");
    ASSERT_TRUE(fs::is_regular_file(file)) << file;
    EXPECT_EQ(testing::probe_stream_types(file), (std::vector<std::string>{"video", "audio"}))
        << file;
  }

  // The site's refusal to be read so often for the first `refusals` requests
  // of `path` (every request when none is given), its own page after.
  void add_refused(const std::string& path, int status, std::string page,
                   std::size_t refusals = SIZE_MAX,
                   std::vector<std::pair<std::string, std::string>> headers = {}) {
    site.add({.path = path,
              .status = status,
              .headers = std::move(headers),
              .body = "<html><body>请求过于频繁，请稍后再试</body></html>",
              .faulty_requests = refusals,
              .status_after_faults = 200,
              .body_after_faults = std::move(page)});
  }

  // Every wait asked of the sleeper but the join's one second after each
  // video.
  void record_waits() {
    limits.sleep = [this](milliseconds pause) {
      if (pause != 1s) waits.push_back(pause);
    };
  }
  std::vector<milliseconds> waits;

  // The lines before the waits of one page the site refused with `status`.
  static std::string slow_down_lines(const std::string& url, long status,
                                     const std::vector<milliseconds>& pauses) {
    std::string lines;
    for (std::size_t wait = 1; wait <= pauses.size(); ++wait)
      lines += retry_line(
          {retry_reason::slow_down, url,
           request_message(url, "answered " + std::to_string(status), request_stage::answered),
           static_cast<int>(wait), back_off_schedule{}.most_waits, pauses[wait - 1]});
    return lines;
  }

  // Whether each piece occurs in `text`, each after the one before.
  static ::testing::AssertionResult in_order(const std::string& text,
                                             const std::vector<std::string>& pieces) {
    std::size_t from = 0;
    for (const auto& piece : pieces) {
      const auto at = text.find(piece, from);
      if (at == std::string::npos)
        return ::testing::AssertionFailure() << "not found in order: " << piece << "\nin:\n"
                                             << text;
      from = at + piece.size();
    }
    return ::testing::AssertionSuccess();
  }

  static bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
  }
};

TEST_F(RankTest, DownloadsEveryLinkAndNamesTheFailedPositions) {
  add_streams();
  site.add({.path = "/refused.m4s", .status = 403, .body = "forbidden"});
  add_good_video("1", "第一个");
  add_video_page("2", "<span class=\"tit\">没有流</span>", "", "");
  add_video_page("4", "<span class=\"tit\">被拒绝</span>", site.url("/audio.m4s"),
                 site.url("/refused.m4s"));
  add_good_video("5", "Fifth one");
  add_list({site.url("/video/av1"), site.url("/video/av2"), site.url("/video/av1"),
            site.url("/video/av4"), site.url("/video/av5")});

  const std::string output = console_text([&] { app().method_rank(1, 3, 1, 2); });

  EXPECT_TRUE(ends_with(output, std::string(done) + "第[2, 4]个下载失败！\n\n")) << output;
  EXPECT_EQ(output.find(done), output.rfind(done)) << "one summary only";
  expect_finished("第一个");
  expect_finished("Fifth one");
  EXPECT_FALSE(fs::exists(download() / "被拒绝.mp4"));
  EXPECT_FALSE(fs::exists(download() / "没有流.mp4"));
  // The repeated link is fetched and downloaded again; every link is tried once per place.
  EXPECT_EQ(site.hits("/ranking/origin/3/1/7"), 1u);
  EXPECT_EQ(site.hits("/video/av1"), 2u);
  EXPECT_EQ(site.hits("/video/av2"), 1u);
  EXPECT_EQ(site.hits("/video/av5"), 1u);
  EXPECT_EQ(site.hits("/video.m4s"), 3u);
}

TEST_F(RankTest, ListReadMeetingAServerErrorSaysSoBeforeItTriesAgain) {
  site.add({.path = "/ranking/origin/3/1/7",
            .status = 503,
            .body = list_page({}),
            .faulty_requests = 1,
            .status_after_faults = 200});
  EXPECT_EQ(console_text([&] { app().method_rank(1, 3, 1, 2); }),
            "连接出错（" + site.url("/ranking/origin/3/1/7") +
                " answered 503），0.02秒后重试（第1次，最多4次）\n" + done + "\n");
  EXPECT_EQ(site.hits("/ranking/origin/3/1/7"), 2u);
}

// A list read as one run: the list, every page and every stream go over the
// connections the run keeps open, not a new connection (and handshake) each.
TEST_F(RankTest, AListOfFortyVideosReusesItsConnections) {
  site.keep_connections_open();
  add_streams();
  std::vector<std::string> links;
  for (int number = 1; number <= 40; ++number) {
    add_good_video(std::to_string(number), "video " + std::to_string(number));
    links.push_back(site.url("/video/av" + std::to_string(number)));
  }
  add_list(links);

  const std::string output = console_text([&] { app().method_rank(1, 3, 1, 2); });

  ASSERT_TRUE(ends_with(output, std::string(done) + "\n")) << output;
  EXPECT_EQ(site.hits("/video.m4s"), 40u);
  // One request after another to one host: one connection carries them all
  // (1 list + 40 pages + 80 streams would otherwise open 121).
  EXPECT_LE(site.connections(), 2u)
      << site.connections() << " connections for " << site.requests().size() << " requests";
}

TEST_F(RankTest, StreamRefusedWhenResumedCountsAsAFailureAndTheBatchGoesOn) {
  add_streams();
  site.add({.path = "/expiring.m4s",
            .body = testing::read_file(media().video),
            .honour_range = true,
            .cut_after = 3000,
            .faulty_requests = 1,
            .status_after_faults = 403});
  add_good_video("1", "first");
  add_video_page("2", "<span class=\"tit\">expired</span>", site.url("/audio.m4s"),
                 site.url("/expiring.m4s"));
  add_good_video("3", "third");
  add_list({site.url("/video/av1"), site.url("/video/av2"), site.url("/video/av3")});

  const std::string output = console_text([&] { app().method_rank(1, 3, 1, 2); });

  EXPECT_NE(output.find("视频流下载失败（HTTP状态码403），未混流：" + site.url("/expiring.m4s")),
            std::string::npos)
      << output;
  EXPECT_TRUE(ends_with(output, std::string(done) + "第[2]个下载失败！\n\n")) << output;
  expect_finished("first");
  expect_finished("third");
  EXPECT_FALSE(fs::exists(download() / "expired.mp4"));
  EXPECT_EQ(site.hits("/expiring.m4s"), 2u);
}

// A video too big for the disk is that video's failure, first in the list
// too: the reason is shown among the list's lines, nothing of it is left to
// fill the disk, the batch goes on and its summary counts it.
TEST_F(RankTest, AVideoTooBigForTheDiskFailsAloneAndTheBatchGoesOn) {
  add_streams();
  const std::string petabyte = "1000000000000000";
  site.add({.path = "/huge.m4s",
            .headers = {{"Content-Length", petabyte}},
            .body = testing::read_file(media().video)});
  add_video_page("1", "<span class=\"tit\">too big</span>", site.url("/audio.m4s"),
                 site.url("/huge.m4s"));
  add_good_video("2", "second");
  add_good_video("3", "third");
  add_list({site.url("/video/av1"), site.url("/video/av2"), site.url("/video/av3")});

  testing::written_file report;
  const std::string output = console_text(
      [&] { run_reporting_errors([&] { app().method_rank(1, 3, 1, 2); }, out(), report.get()); });

  EXPECT_EQ(report.take(), "");
  const fs::path stream = temp() / "too big_temp.mp4";
  EXPECT_NE(output.find("\n出错了：磁盘空间不够：这个视频的一个数据流需要 953674316.41 MB，"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("  详情：cannot write " + platform::utf8_from_path(stream)),
            std::string::npos)
      << output;
  EXPECT_TRUE(ends_with(output, std::string(done) + "第[1]个下载失败！\n\n")) << output;
  expect_finished("second");
  expect_finished("third");
  EXPECT_FALSE(fs::exists(temp() / "too big_temp.mp3"));
  EXPECT_FALSE(fs::exists(stream));
  EXPECT_FALSE(fs::exists(download() / "too big.mp4"));
}

TEST_F(RankTest, AnEmptyListSaysAllIsDone) {
  add_list({});
  EXPECT_EQ(console_text([&] { app().method_rank(1, 3, 1, 2); }), std::string(done) + "\n");
}

// A list that could not be read is not a list that was all done: the error
// report names the list and its status, and no summary line is written.
TEST_F(RankTest, AListAnsweredWithAnErrorStatusIsAnError) {
  struct refusal {
    int status;
    std::size_t hits;  // a server error is tried again first
  };
  for (const auto& [status, hits] : {refusal{503, 5}, refusal{404, 1}}) {
    SCOPED_TRACE(status);
    const std::string list = site.url("/ranking/origin/3/1/7");
    const std::size_t hits_before = site.hits("/ranking/origin/3/1/7");
    site.add({.path = "/ranking/origin/3/1/7",
              .status = status,
              .body = list_page({site.url("/video/av1")})});
    testing::written_file report;
    const std::string output = console_text(
        [&] { run_reporting_errors([&] { app().method_rank(1, 3, 1, 2); }, out(), report.get()); });
    const std::string errors = report.take();
    EXPECT_EQ(output.find(done), std::string::npos) << output;
    EXPECT_EQ(errors, "出错了：服务器拒绝了页面 " + list + "（HTTP状态码" + std::to_string(status) +
                          "），无法读取，请稍后再试。\n  详情：" + list + " answered " +
                          std::to_string(status) + "\n");
    EXPECT_EQ(site.hits("/ranking/origin/3/1/7") - hits_before, hits);
    EXPECT_EQ(site.hits("/video/av1"), 0u);
  }
}

TEST_F(RankTest, WithoutFfmpegNothingIsFetched) {
  add_list({site.url("/video/av1")});
  const std::string path = getenv("PATH");
  testing::set_environment("PATH", platform::utf8_from_path(work));
  const std::string output = console_text([&] { app().method_rank(1, 3, 1, 2); });
  testing::set_environment("PATH", path);
  EXPECT_NE(output.find("未找到ffmpeg"), std::string::npos) << output;
  EXPECT_EQ(output.find(done), std::string::npos) << output;
  EXPECT_TRUE(site.requests().empty());
}

// A page read that gets no answer ends the batch at once: no summary, later
// links untried, finished files kept, and the button's error report says why.
class RankBrokenPageTest : public RankTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RankBrokenPageTest, EndsTheBatchAndKeepsWhatWasFinished) {
  add_streams();
  add_good_video("1", "before");
  add_good_video("3", "after");
  std::string broken = "http://127.0.0.1:9/video/av2";  // nothing listens there
  if (GetParam()) {
    site.add({.path = "/video/av2", .close_before_headers = true});
    broken = site.url("/video/av2");
  }
  add_list({site.url("/video/av1"), broken, site.url("/video/av3")});

  testing::written_file report;
  const std::string output = console_text(
      [&] { run_reporting_errors([&] { app().method_rank(1, 3, 1, 2); }, out(), report.get()); });
  const std::string errors = report.take();

  EXPECT_EQ(output.find(done), std::string::npos) << output;
  EXPECT_NE(errors.find("出错了"), std::string::npos) << errors;
  EXPECT_NE(errors.find("/video/av2"), std::string::npos) << errors;
  expect_finished("before");
  EXPECT_EQ(site.hits("/video/av3"), 0u);
  EXPECT_FALSE(fs::exists(download() / "after.mp4"));
}

INSTANTIATE_TEST_SUITE_P(Pages, RankBrokenPageTest, ::testing::Bool(), [](const auto& info) {
  return info.param ? "ConnectionClosedBeforeHeaders" : "ClosedPort";
});

// The site refusing to be read so often, for the list and for its pages, is
// waited out with the shipped schedule: a line before each wait, each wait
// asked of the sleeper, and every video of the list downloaded.
TEST_F(RankTest, ASiteAskingToSlowDownIsWaitedOutAndEveryVideoIsDownloaded) {
  add_streams();
  const std::string list = "/ranking/origin/3/1/7";
  add_refused(list, 412,
              list_page({site.url("/video/av1"), site.url("/video/av2"), site.url("/video/av3")}),
              2);
  add_good_video("1", "first");
  add_refused("/video/av2", 412,
              video_page("<span class=\"tit\">second</span>", site.url("/audio.m4s"),
                         site.url("/video.m4s")),
              3);
  add_refused("/video/av3", 429,
              video_page("<span class=\"tit\">third</span>", site.url("/audio.m4s"),
                         site.url("/video.m4s")),
              1, {{"Retry-After", "30"}});
  record_waits();

  const std::string output = console_text([&] { app().method_rank(1, 3, 1, 2); });

  EXPECT_TRUE(in_order(
      output,
      {slow_down_lines(site.url(list), 412, {5s, 10s}), "first_temp.mp3文件大小",
       slow_down_lines(site.url("/video/av2"), 412, {5s, 10s, 20s}), "second_temp.mp3文件大小",
       slow_down_lines(site.url("/video/av3"), 429, {30s}), "third_temp.mp3文件大小"}));
  EXPECT_TRUE(ends_with(output, std::string(done) + "\n")) << output;
  EXPECT_EQ(waits, (std::vector<milliseconds>{5s, 10s, 5s, 10s, 20s, 30s}));
  EXPECT_EQ(site.hits(list), 3u);
  EXPECT_EQ(site.hits("/video/av2"), 4u);
  EXPECT_EQ(site.hits("/video/av3"), 2u);
  for (const char* title : {"first", "second", "third"}) expect_finished(title);
}

// A page refused through every wait costs its video and the batch goes on.
// The site is refusing for a while then: later pages get one try each, with
// no wait, until a page is answered; from then on a refusal is waited out
// again. The summary counts the refused videos and says why.
TEST_F(RankTest, ARefusalThatOutlastsTheWaitsCostsThatVideoAndLaterOnesGetOneTryEach) {
  add_streams();
  add_refused("/video/av1", 412, "");
  add_refused("/video/av2", 429, "", SIZE_MAX, {{"Retry-After", "30"}});
  add_good_video("3", "third");
  add_refused("/video/av4", 412,
              video_page("<span class=\"tit\">fourth</span>", site.url("/audio.m4s"),
                         site.url("/video.m4s")),
              1);
  add_list({site.url("/video/av1"), site.url("/video/av2"), site.url("/video/av3"),
            site.url("/video/av4")});
  record_waits();

  const std::string output = console_text([&] { app().method_rank(1, 3, 1, 2); });

  const std::vector<milliseconds> shipped = {5s, 10s, 20s, 40s, 60s, 60s};
  EXPECT_TRUE(in_order(
      output, {slow_down_lines(site.url("/video/av1"), 412, shipped), site.url("/video/av1"),
               "跳过第1个\n", site.url("/video/av2"), "跳过第2个\n", "third_temp.mp3文件大小",
               slow_down_lines(site.url("/video/av4"), 412, {5s}), "fourth_temp.mp3文件大小",
               "第[1, 2]个"}));
  EXPECT_TRUE(ends_with(output, std::string(done) + "第[1, 2]个下载失败！\n\n")) << output;
  EXPECT_EQ(output.find(slow_down_lines(site.url("/video/av2"), 429, {30s})), std::string::npos);
  std::vector<milliseconds> expected = shipped;
  expected.push_back(5s);
  EXPECT_EQ(waits, expected);
  EXPECT_EQ(site.hits("/video/av1"), shipped.size() + 1);
  EXPECT_EQ(site.hits("/video/av2"), 1u);
  EXPECT_EQ(site.hits("/video/av4"), 2u);
  expect_finished("third");
  expect_finished("fourth");
}

// A list the site goes on refusing ends the command after bounded waits, with
// the sentence for it on standard error and no summary.
TEST_F(RankTest, AListTheSiteKeepsRefusingEndsWithItsSentence) {
  const std::string list = "/ranking/origin/3/1/7";
  add_refused(list, 429, list_page({site.url("/video/av1")}));
  record_waits();
  testing::written_file report;
  const std::string output = console_text(
      [&] { run_reporting_errors([&] { app().method_rank(1, 3, 1, 2); }, out(), report.get()); });
  const std::string errors = report.take();

  const std::vector<milliseconds> shipped = {5s, 10s, 20s, 40s, 60s, 60s};
  EXPECT_EQ(output, slow_down_lines(site.url(list), 429, shipped));
  EXPECT_EQ(waits, shipped);
  const request_error refusal(request_error::failure::rate_limited, site.url(list), "", 429);
  EXPECT_TRUE(errors.starts_with("出错了：" + error_sentence(refusal) + "\n")) << errors;
  EXPECT_EQ(site.hits("/video/av1"), 0u);
}

}  // namespace
}  // namespace kavrel
