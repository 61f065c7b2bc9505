#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "app/commands.h"
#include "app/error_report.h"
#include "app/error_text.h"
#include "job/retry_line.h"
#include "net/back_off.h"
#include "net/error.h"
#include "platform/advice.h"
#include "platform/platform.h"
#include "support/environment.h"
#include "support/job_fixture.h"
#include "support/video_pages.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::milliseconds;

class MethodAv : public testing::job_fixture {
 protected:
  // The commands as the program has them, pointed at this test's site and folders.
  commands app() { return commands(settings{site.origin(), limits, folders}, out()); }

  // Every wait asked of the sleeper but the join's one second, with how many
  // times `page` had been asked for when it began.
  void record_waits(const std::string& page) {
    limits.sleep = [this, page](milliseconds pause) {
      if (pause != 1s) waits.emplace_back(pause, site.hits(page));
    };
  }
  std::vector<std::pair<milliseconds, std::size_t>> waits;
};

// The line before wait number `wait` of a page the site refused with `status`.
std::string slow_down_line(const std::string& url, long status, int wait, milliseconds pause) {
  return retry_line(
      {retry_reason::slow_down, url,
       request_message(url, "answered " + std::to_string(status), request_stage::answered), wait,
       back_off_schedule{}.most_waits, pause});
}

// The site's own refusal page: no title, no streams.
constexpr const char* refusal_page = "<html><body>请求过于频繁，请稍后再试</body></html>";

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

// The backups a page gives for its streams reach the job: an expired
// address of either stream is left for the next one the page lists, and a
// page that gives null has none to move on to.
TEST_F(MethodAv, ThePagesBackupAddressesAreTriedWhenAStreamsAddressIsRefused) {
  using testing::page_backups;
  add_streams();
  site.add({.path = "/expired.m4s", .status = 404, .body = "expired"});
  site.add({.path = "/video/av1",
            .body = testing::video_page(
                "<span class=\"tit\">Backed up</span>", site.url("/expired.m4s"),
                site.url("/expired.m4s"),
                {.shown = page_backups::form::list, .urls = {site.url("/audio.m4s")}},
                {.shown = page_backups::form::list,
                 .urls = {site.url("/expired.m4s?again"), site.url("/video.m4s")},
                 .name = "backup_url"})});
  const std::string output = console_text([&] { app().method_av("1"); });
  EXPECT_TRUE(output.starts_with("音频流下载失败（HTTP状态码404），改用备用地址（第1个，共1个）：" +
                                 site.url("/audio.m4s") + "\nBacked up_temp.mp3文件大小"))
      << output;
  EXPECT_NE(output.find("\n视频流下载失败（HTTP状态码404），改用备用地址（第2个，共2个）：" +
                        site.url("/video.m4s") + "\n"),
            std::string::npos)
      << output;
  EXPECT_EQ(testing::probe_stream_types(download() / "Backed up.mp4"),
            (std::vector<std::string>{"video", "audio"}));

  site.add({.path = "/video/av2",
            .body = testing::video_page("<span class=\"tit\">Nothing else</span>",
                                        site.url("/expired.m4s"), site.url("/video.m4s"),
                                        {.shown = page_backups::form::null}, {})});
  const std::string refused = console_text([&] { app().method_av("2"); });
  EXPECT_EQ(refused.find("改用备用地址"), std::string::npos) << refused;
  EXPECT_TRUE(refused.ends_with("\n音频流下载失败（HTTP状态码404），未混流：" +
                                site.url("/expired.m4s") + "\n"))
      << refused;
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
  // One line, ended with what to do on this system.
  EXPECT_EQ(output, "未找到ffmpeg：" + std::string(platform::ffmpeg_missing_advice()) + "\n");
  EXPECT_TRUE(site.requests().empty());
  EXPECT_FALSE(fs::exists(download()));
}

// The site refusing to be read so often (412, its own way, or 429, with or
// without Retry-After) is waited out with the shipped schedule: a line on the
// console before each wait, each wait asked of the sleeper after a refusal
// and before the page is asked again, then the video as ever.
TEST_F(MethodAv, ASiteAskingToSlowDownIsWaitedOutAndTheVideoDownloaded) {
  struct slow_down_case {
    const char* name;
    int status;
    std::size_t refusals;
    std::optional<std::string> retry_after;
    std::vector<milliseconds> expected;
  };
  const std::vector<slow_down_case> cases = {
      {"412 three times", 412, 3, std::nullopt, {5s, 10s, 20s}},
      {"429 asking for 30 s", 429, 2, "30", {30s, 30s}},
      {"429 asking for an hour", 429, 1, "3600", {60s}},
      {"429 naming a date long past", 429, 2, "Wed, 21 Oct 2015 07:28:00 GMT", {5s, 10s}},
  };
  add_streams();
  int number = 170010;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string av = std::to_string(++number), path = "/video/av" + av;
    const std::string title = "clip " + av;
    testing::route refused{
        .path = path,
        .status = c.status,
        .body = refusal_page,
        .faulty_requests = c.refusals,
        .status_after_faults = 200,
        .body_after_faults = video_page("<span class=\"tit\">" + title + "</span>",
                                        site.url("/audio.m4s"), site.url("/video.m4s"))};
    if (c.retry_after) refused.headers = {{"Retry-After", *c.retry_after}};
    site.add(refused);
    waits.clear();
    record_waits(path);

    const std::string output = console_text([&] { app().method_av(av); });

    std::string lines;
    std::vector<std::pair<milliseconds, std::size_t>> expected_waits;
    for (std::size_t wait = 1; wait <= c.expected.size(); ++wait) {
      lines +=
          slow_down_line(site.url(path), c.status, static_cast<int>(wait), c.expected[wait - 1]);
      expected_waits.emplace_back(c.expected[wait - 1], wait);
    }
    EXPECT_TRUE(output.starts_with(lines + title + "_temp.mp3文件大小")) << output;
    EXPECT_NE(output.find("混流完成！！！"), std::string::npos) << output;
    EXPECT_EQ(waits, expected_waits);
    EXPECT_EQ(site.hits(path), c.refusals + 1);
    EXPECT_EQ(testing::probe_stream_types(download() / platform::path_from_utf8(title + ".mp4")),
              (std::vector<std::string>{"video", "audio"}));
  }
}

// A site that goes on refusing is waited for a bounded time, and the command
// then ends with the sentence for it on standard error: the video is not
// called one that cannot be downloaded.
TEST_F(MethodAv, ASiteThatKeepsRefusingEndsTheCommandWithItsSentenceAfterBoundedWaits) {
  const std::string path = "/video/av170020", url = site.url(path);
  site.add({.path = path, .status = 412, .body = refusal_page});
  record_waits(path);
  testing::written_file report;

  const std::string output = console_text(
      [&] { run_reporting_errors([&] { app().method_av("170020"); }, out(), report.get()); });
  const std::string errors = report.take();

  const std::vector<milliseconds> shipped = {5s, 10s, 20s, 40s, 60s, 60s};
  std::string lines;
  std::vector<std::pair<milliseconds, std::size_t>> expected_waits;
  for (std::size_t wait = 1; wait <= shipped.size(); ++wait) {
    lines += slow_down_line(url, 412, static_cast<int>(wait), shipped[wait - 1]);
    expected_waits.emplace_back(shipped[wait - 1], wait);
  }
  EXPECT_EQ(output, lines);
  EXPECT_EQ(waits, expected_waits);
  EXPECT_EQ(site.hits(path), shipped.size() + 1);

  // The sentence names the page and the status, and is not the one of a page
  // refused for another reason.
  const request_error refusal(request_error::failure::rate_limited, url, "", 412);
  const std::string sentence = error_sentence(refusal);
  EXPECT_NE(sentence.find(url), std::string::npos) << sentence;
  EXPECT_NE(sentence.find("412"), std::string::npos) << sentence;
  EXPECT_NE(sentence,
            error_sentence(request_error(request_error::failure::error_status, url, "", 412)));
  EXPECT_TRUE(errors.starts_with("出错了：" + sentence + "\n  详情：" + url)) << errors;
  EXPECT_FALSE(fs::exists(download()));
}

// Other refusals of a video page are read as pages, as ever: no wait.
TEST_F(MethodAv, OtherRefusalsOfThePageAreNotWaitedFor) {
  for (const int status : {400, 403, 404, 503}) {
    SCOPED_TRACE(status);
    const std::string path = "/video/av" + std::to_string(status);
    site.add({.path = path, .status = status, .body = refusal_page});
    waits.clear();
    record_waits(path);
    const std::string output = console_text([&] { app().method_av(std::to_string(status)); });
    EXPECT_TRUE(output.ends_with("此视频可能无法下载，抱歉。\n")) << output;
    EXPECT_EQ(output.find("网站要求放慢"), std::string::npos) << output;
    EXPECT_EQ(site.hits(path),
              status == 503 ? static_cast<std::size_t>(transfer_limits{}.attempts) : 1u);
  }
}

}  // namespace
}  // namespace kavrel
