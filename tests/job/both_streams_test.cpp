// Both streams of a job fetched at once, through the real transfer and the
// stand-in site, with each overlap made sure of by the site's events (a
// request came, an answer was sent whole), never by time: the console
// shows the sections of fetching one after the other, and every failure
// ends the job as it did then.

#include <gtest/gtest.h>
#ifdef _WIN32
// winsock2.h before windows.h, as the stand-in site's sockets need it.
#include <winsock2.h>
#endif

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "job/downloader.h"
#include "job/stream_download.h"
#include "job/stream_files.h"
#include "net/error.h"
#include "platform/error.h"
#include "platform/own_files.h"
#include "platform/platform.h"
#include "support/job_fixture.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

class BothStreams : public testing::job_fixture {
 protected:
  std::string audio() { return read_file(media().audio); }
  std::string video() { return read_file(media().video); }
  std::string audio_lines() { return expected_stream_lines("clip_temp", "mp3", audio().size()); }

  testing::route audio_route() { return {.path = "/audio.m4s", .body = audio()}; }
  testing::route video_route() { return {.path = "/video.m4s", .body = video()}; }
  // `route` held until `event` happened `count` more times from now.
  testing::route held(testing::route route, const std::string& event, std::size_t count = 1) {
    const auto events = site.events();
    route.hold_until = event;
    route.hold_count = static_cast<std::size_t>(std::count(events.begin(), events.end(), event)) +
                       count;
    return route;
  }
  // The audio, its body held after its first 3000 bytes (its section on
  // screen) until `event` happened `count` more times.
  testing::route held_audio(const std::string& event, std::size_t count = 1) {
    testing::route r = held(audio_route(), event, count);
    r.hold_from = 3000;
    return r;
  }

  // What the video's stream alone shows on the console, fetched as the
  // job's second stream was when the streams came one after the other.
  std::string video_alone(const testing::route& video) {
    site.add(video);
    fs::create_directories(temp());
    return console_text([&] {
      try {
        down(site.url("/video.m4s"), stream_files(folders, "clip"), stream_kind::video, job(),
             out());
      } catch (const request_error&) {
      }
      fs::remove_all(temp());
    });
  }

  struct ran {
    std::string console;
    std::optional<job_result> result;
    std::exception_ptr failure;
    std::vector<std::string> heard;
  };
  ran run_job(const testing::route& audio, const testing::route& video,
              const stream_backups& backups = {}) {
    site.add(audio);
    site.add(video);
    ran out_of;
    job_settings settings = job();
    settings.listener.stream_ended = [&](stream_kind kind, bool complete) {
      out_of.heard.push_back(std::string(kind == stream_kind::audio ? "audio " : "video ") +
                             (complete ? "complete" : "refused"));
    };
    settings.listener.join_started = [&] { out_of.heard.emplace_back("join"); };
    out_of.console = console_text([&] {
      try {
        out_of.result = downloader("clip", site.url(audio.path), site.url(video.path), settings,
                                   out(), backups);
      } catch (...) {
        out_of.failure = std::current_exception();
      }
    });
    return out_of;
  }

  std::vector<std::string> stream_files_left() {
    std::vector<std::string> names;
    std::error_code ignored;
    for (fs::directory_iterator entry(temp(), ignored), end; entry != end;
         entry.increment(ignored))
      names.push_back(platform::utf8_from_path(entry->path().filename()));
    std::sort(names.begin(), names.end());
    return names;
  }
};

// The console up to the join: the audio's section whole, then the video's
// as it shows alone, whatever the video did while the audio was on screen.
TEST_F(BothStreams, TheVideosLinesWaitForTheAudiosSection) {
  struct row {
    const char* name;
    testing::route unused, video;
    stream_backups backups;
  };
  testing::route cut_once = video_route();
  cut_once.honour_range = true;
  cut_once.cut_after = 5000;
  cut_once.faulty_requests = 1;
  const std::vector<row> rows = {
      {"the video whole while the audio is on screen", {}, video_route(), {}},
      {"a video retry while the audio is on screen", {}, cut_once, {}},
      {"the video moves to its backup while the audio is on screen",
       {},
       {.path = "/forbidden.m4s", .status = 403, .body = "forbidden"},
       {.video = {site.url("/video.m4s")}}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string expected_video;
    if (r.backups.video.empty()) {
      expected_video = video_alone(r.video);
    } else {
      site.add(video_route());
      expected_video = "\n视频流下载失败（HTTP状态码403），改用备用地址（第1个，共1个）：" +
                       site.url("/video.m4s") + "\n" + video_alone(video_route());
    }
    const ran job = run_job(held_audio("sent /video.m4s"), r.video, r.backups);
    ASSERT_FALSE(job.failure);
    EXPECT_EQ(job.result, job_result::finished);
    const std::string start = audio_lines() + expected_video + "\n正在混流中。。。\n";
    EXPECT_EQ(job.console.substr(0, start.size()), start);
    EXPECT_EQ(job.heard, (std::vector<std::string>{"audio complete", "video complete", "join"}));
    EXPECT_EQ(testing::probe_stream_types(download() / "clip.mp4"),
              (std::vector<std::string>{"video", "audio"}));
  }
}

// The video is asked while the audio's body is still coming: its request
// reaches the site before the audio's answer was sent whole.
TEST_F(BothStreams, TheDownloadsOverlap) {
  const ran job = run_job(held_audio("asked /video.m4s"), video_route());
  ASSERT_FALSE(job.failure);
  const auto events = site.events();
  const auto at = [&](const std::string& event) {
    return std::find(events.begin(), events.end(), event) - events.begin();
  };
  EXPECT_LT(at("asked /video.m4s"), at("sent /audio.m4s"));
}

// Whatever a failed stream led to one after the other, it leads to with
// both under way: the result or the error, the console, the files kept and
// what the listener heard.
TEST_F(BothStreams, FailuresKeepTheirMeaning) {
  testing::route video_cut_always = video_route();
  video_cut_always.cut_after = 2000;
  const auto thrown = [](const ran& job) -> std::optional<request_error> {
    try {
      if (job.failure) std::rethrow_exception(job.failure);
    } catch (const request_error& error) {
      return error;
    }
    return std::nullopt;
  };
  {
    SCOPED_TRACE("the audio fails for good while the video came whole: the video is ended");
    // Each try of the audio is cut once the video was sent whole.
    testing::route cut_always = held(audio_route(), "sent /video.m4s");
    cut_always.hold_from = 1000;
    cut_always.cut_after = 2000;
    const ran job = run_job(cut_always, video_route());
    const auto error = thrown(job);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->address(), site.url("/audio.m4s"));
    EXPECT_EQ(error->kind(), request_error::failure::short_body);
    EXPECT_EQ(job.heard, std::vector<std::string>{});
    EXPECT_EQ(job.console.find("clip_temp.mp4"), std::string::npos) << job.console;
    EXPECT_EQ(stream_files_left(), std::vector<std::string>{"clip_temp.mp3"});
    fs::remove_all(temp());
  }
  {
    SCOPED_TRACE("the video fails for good while the audio is coming: raised after the audio");
    const std::string expected_video = video_alone(video_cut_always);
    const ran job = run_job(held_audio("asked /video.m4s", 5), video_cut_always);
    const auto error = thrown(job);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->address(), site.url("/video.m4s"));
    EXPECT_EQ(job.console, audio_lines() + expected_video);
    EXPECT_EQ(job.heard, std::vector<std::string>{"audio complete"});
    EXPECT_EQ(stream_files_left(), (std::vector<std::string>{"clip_temp.mp3", "clip_temp.mp4"}));
    fs::remove_all(temp());
  }
  {
    SCOPED_TRACE("the video refused while the audio is coming");
    const ran job = run_job(held_audio("asked /video.m4s"),
                            {.path = "/video.m4s", .status = 403, .body = "forbidden"});
    ASSERT_FALSE(job.failure);
    EXPECT_EQ(job.result, job_result::failed);
    EXPECT_EQ(job.console, audio_lines() + "\n视频流下载失败（HTTP状态码403），未混流：" +
                               site.url("/video.m4s") + "\n");
    EXPECT_EQ(job.heard, (std::vector<std::string>{"audio complete", "video refused"}));
    EXPECT_EQ(stream_files_left(), std::vector<std::string>{"clip_temp.mp3"});
    fs::remove_all(temp());
  }
  {
    SCOPED_TRACE("the audio refused once the video came whole");
    const testing::route refused =
        held({.path = "/audio.m4s", .status = 403, .body = "forbidden"}, "sent /video.m4s");
    const ran job = run_job(refused, video_route());
    ASSERT_FALSE(job.failure);
    EXPECT_EQ(job.result, job_result::failed);
    EXPECT_EQ(job.console, "\n" + expected_stream_lines("clip_temp", "mp4", video().size()) +
                               "\n音频流下载失败（HTTP状态码403），未混流：" +
                               site.url("/audio.m4s") + "\n");
    EXPECT_EQ(job.heard, (std::vector<std::string>{"audio refused", "video complete"}));
    EXPECT_EQ(stream_files_left(), std::vector<std::string>{"clip_temp.mp4"});
  }
}

// A disk with room for each stream but not for both: whichever answers
// first, the video is named, as the second stream that did not fit beside
// the first, once the audio is whole; neither stream file is left.
TEST_F(BothStreams, AFullDiskNamesTheStreamThatDidNotFit) {
  enum class first { audio, video };
  struct row {
    const char* name;
    first answers;
    std::uint64_t room;
    std::string named;
    std::uint64_t needed;
  };
  const std::uint64_t both = audio().size() + video().size();
  const std::vector<row> rows = {
      {"the audio answers first", first::audio, both - 1, "clip_temp.mp4", video().size()},
      {"the video answers first", first::video, both - 1, "clip_temp.mp4", video().size()},
      {"the audio alone does not fit, the video answers first", first::video,
       audio().size() - 1, "clip_temp.mp3", audio().size()},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // What is free: the room less what the job wrote.
    auto written = std::make_shared<std::uint64_t>(0);
    disk = {.free_space = [=](const fs::path&) -> std::optional<std::uintmax_t> {
              return r.room > *written ? r.room - *written : 0;
            },
            .write = [=](std::FILE* file, std::uint64_t offset, std::string_view bytes) {
              *written += bytes.size();
              return platform::write_at(file, offset, bytes);
            }};
    // The other's answer waits until the first was sent whole.
    const ran job =
        r.answers == first::audio
            ? run_job(audio_route(), held(video_route(), "sent /audio.m4s"))
            : run_job(held(audio_route(), "sent /video.m4s"), video_route());
    std::optional<no_space_error> failed;
    try {
      if (job.failure) std::rethrow_exception(job.failure);
    } catch (const no_space_error& error) {
      failed = error;
    }
    ASSERT_TRUE(failed) << job.console;
    EXPECT_EQ(failed->path(), temp() / r.named);
    EXPECT_EQ(failed->needed(), r.needed);
    EXPECT_LT(failed->free(), failed->needed());
    EXPECT_EQ(stream_files_left(), std::vector<std::string>{});
    disk = {};
  }
}

}  // namespace
}  // namespace kavrel
