#include <gtest/gtest.h>
#ifdef _WIN32
// winsock2.h before windows.h, as the stand-in site's sockets need it.
#include <winsock2.h>
#endif

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "job/downloader.h"
#include "net/error.h"
#include "platform/error.h"
#include "support/job_fixture.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

// Nothing listens there: every try is refused.
constexpr const char* dead_port = "http://127.0.0.1:9/";

// A job whose streams have other addresses. The stand-in site serves the
// real streams, an expired address (404), a forbidden one (403) and an
// audio stream that is cut short every time.
class Backups : public testing::job_fixture {
 protected:
  void SetUp() override {
    job_fixture::SetUp();
    add_streams();
    site.add({.path = "/expired.m4s", .status = 404, .body = "expired"});
    site.add({.path = "/forbidden.m4s", .status = 403, .body = "forbidden"});
    // Another server's bytes, which must never be the start of the file.
    site.add({.path = "/cut.m4s", .body = std::string(audio().size(), 'x'), .cut_after = 3000});
  }

  std::string audio() { return read_file(media().audio); }
  std::string video() { return read_file(media().video); }

  // A site address for a path, and a dead one for anything starting "dead".
  std::string at(const std::string& path) {
    return path.starts_with("dead") ? dead_port + path : site.url("/" + path);
  }
  std::vector<std::string> at(const std::vector<std::string>& paths) {
    std::vector<std::string> addresses;
    for (const auto& path : paths) addresses.push_back(at(path));
    return addresses;
  }

  // Runs the job with these addresses; `heard` gets the listener's news.
  job_result run(const std::vector<std::string>& audio_paths,
                 const std::vector<std::string>& video_paths, std::vector<std::string>* heard = {},
                 const std::function<void()>& audio_ended = {}) {
    job_settings settings = job();
    settings.listener.stream_ended = [=](stream_kind kind, bool complete) {
      if (heard)
        heard->push_back(std::string(kind == stream_kind::audio ? "audio " : "video ") +
                         (complete ? "complete" : "refused"));
      if (kind == stream_kind::audio && audio_ended) audio_ended();
    };
    settings.listener.join_started = [=] {
      if (heard) heard->push_back("join");
    };
    const std::vector<std::string> audio_addresses = at(audio_paths);
    const std::vector<std::string> video_addresses = at(video_paths);
    return downloader(
        "clip", audio_addresses.front(), video_addresses.front(), settings, out(),
        {.audio = std::vector<std::string>(audio_addresses.begin() + 1, audio_addresses.end()),
         .video = std::vector<std::string>(video_addresses.begin() + 1, video_addresses.end())});
  }

  static std::string backup_line(const std::string& stream, const std::string& reason, int number,
                                 int count, const std::string& url) {
    return stream + "下载失败（" + reason + "），改用备用地址（第" + std::to_string(number) +
           "个，共" + std::to_string(count) + "个）：" + url + "\n";
  }
  std::string audio_lines() { return expected_stream_lines("clip_temp", "mp3", audio().size()); }
  std::string video_lines() { return expected_stream_lines("clip_temp", "mp4", video().size()); }

  void expect_plays() {
    EXPECT_EQ(testing::probe_stream_types(download() / "clip.mp4"),
              (std::vector<std::string>{"video", "audio"}));
  }
};

// A refused address (an expired one says 404) moves on to the next backup
// at once, with one line each time; the stream is then fetched whole from
// where it answered, and nothing else changes on the console.
TEST_F(Backups, RefusedAddressesMoveOnToTheNextBackupWithOneLineEach) {
  struct row {
    const char* name;
    std::vector<std::string> audio, video;
    std::function<std::string()> expected_start;  // the console up to the join's lines
    std::size_t expired_hits, forbidden_hits;
  };
  const std::vector<row> rows = {
      {"audio expired, first backup answers",
       {"expired.m4s", "audio.m4s", "forbidden.m4s"},
       {"video.m4s"},
       [&] {
         return backup_line("音频流", "HTTP状态码404", 1, 2, at("audio.m4s")) + audio_lines() +
                "\n" + video_lines();
       },
       1,
       0},
      {"video forbidden, first backup answers",
       {"audio.m4s"},
       {"forbidden.m4s", "video.m4s"},
       [&] {
         // The audio's progress line is ended first; the video's size line
         // stands apart as it always does.
         return audio_lines() + "\n" +
                backup_line("视频流", "HTTP状态码403", 1, 1, at("video.m4s")) + "\n" +
                video_lines();
       },
       0,
       1},
      {"first backup refused too, the second answers",
       {"expired.m4s", "forbidden.m4s", "audio.m4s"},
       {"video.m4s"},
       [&] {
         return backup_line("音频流", "HTTP状态码404", 1, 2, at("forbidden.m4s")) +
                backup_line("音频流", "HTTP状态码403", 2, 2, at("audio.m4s")) + audio_lines() +
                "\n" + video_lines();
       },
       1,
       1},
      {"an address that answers keeps its backups unasked",
       {"audio.m4s", "expired.m4s"},
       {"video.m4s", "forbidden.m4s"},
       [&] { return audio_lines() + "\n" + video_lines(); },
       0,
       0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::size_t expired = site.hits("/expired.m4s"), forbidden = site.hits("/forbidden.m4s");
    std::vector<std::string> heard;
    job_result result{};
    const std::string output = console_text([&] { result = run(r.audio, r.video, &heard); });
    EXPECT_EQ(result, job_result::finished);
    const std::string start =
        r.expected_start() + "\n正在混流中。。。\n混流完成！！！\n下载完成！用时";
    EXPECT_EQ(output.substr(0, start.size()), start);
    expect_plays();
    EXPECT_EQ(heard, (std::vector<std::string>{"audio complete", "video complete", "join"}));
    EXPECT_EQ(site.hits("/expired.m4s") - expired, r.expired_hits);
    EXPECT_EQ(site.hits("/forbidden.m4s") - forbidden, r.forbidden_hits);
  }
}

// An address that fails for good after its retries (refused connections,
// a stream cut short every time) moves on as well, and the backup's stream
// starts from its own first byte: the bytes of the address before are
// never the start of the file.
TEST_F(Backups, AddressesThatFailForGoodMoveOnAndTheBackupStartsTheFileOver) {
  struct row {
    const char* name;
    std::vector<std::string> audio;
  };
  const std::vector<row> rows = {
      {"connection refused", {"dead.m4s", "audio.m4s"}},
      {"cut short every time", {"cut.m4s", "audio.m4s"}},
      {"both", {"dead.m4s", "cut.m4s", "audio.m4s"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string backup_used = at(r.audio.back());
    std::string audio_file;
    job_result result{};
    const std::string output = console_text([&] {
      result = run(r.audio, {"video.m4s"}, nullptr,
                   [&] { audio_file = read_file(temp() / "clip_temp.mp3"); });
    });
    EXPECT_EQ(result, job_result::finished);
    EXPECT_TRUE(audio_file == audio()) << "the audio stream file is not the backup's stream";
    expect_plays();
    // One line per move, each a line of its own, the last naming the
    // backup that answered.
    const std::string move = "），改用备用地址（第" + std::to_string(r.audio.size() - 1) +
                             "个，共" + std::to_string(r.audio.size() - 1) + "个）：" +
                             backup_used + "\n";
    const std::size_t said = output.find(move);
    ASSERT_NE(said, std::string::npos) << output;
    const std::size_t line_start = output.rfind('\n', said) + 1;
    EXPECT_EQ(output.substr(line_start, std::string("音频流下载失败（").size()),
              "音频流下载失败（");
    std::size_t moves = 0;
    for (std::size_t at = output.find("改用备用地址"); at != std::string::npos;
         at = output.find("改用备用地址", at + 1))
      ++moves;
    EXPECT_EQ(moves, r.audio.size() - 1);
    // The backup's size line and whole progress follow it at once.
    EXPECT_EQ(output.substr(said + move.size(), audio_lines().size()), audio_lines());
  }
}

// When every address failed, the stream fails as a stream with one
// address does, with the last address's own failure: a refusal line naming
// it with its status, or its transfer error. Nothing is joined.
TEST_F(Backups, WhenEveryAddressFailsTheLastOnesFailureEndsTheStream) {
  struct row {
    const char* name;
    std::vector<std::string> audio, video;
    std::string refusal;  // the last line; empty: the last address's error is thrown
    std::string thrown;   // the address the error names
    std::vector<std::string> heard;
  };
  const std::vector<row> rows = {
      {"audio refused everywhere",
       {"expired.m4s", "forbidden.m4s"},
       {"video.m4s"},
       "音频流下载失败（HTTP状态码403），未混流：" + at("forbidden.m4s") + "\n",
       "",
       {"audio refused", "video complete"}},
      {"video refused after a dead address",
       {"audio.m4s"},
       {"dead.m4s", "expired.m4s"},
       "视频流下载失败（HTTP状态码404），未混流：" + at("expired.m4s") + "\n",
       "",
       {"audio complete", "video refused"}},
      {"audio dead after a refusal",
       {"forbidden.m4s", "dead-last.m4s"},
       {"video.m4s"},
       "",
       at("dead-last.m4s"),
       {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> heard;
    std::optional<request_error> failed;
    job_result result{};
    const std::string output = console_text([&] {
      try {
        result = run(r.audio, r.video, &heard);
      } catch (const request_error& error) {
        failed = error;
      }
    });
    if (r.refusal.empty()) {
      ASSERT_TRUE(failed) << output;
      EXPECT_EQ(failed->address(), r.thrown);
      EXPECT_EQ(failed->kind(), request_error::failure::connect_failed);
    } else {
      ASSERT_FALSE(failed) << failed->what();
      EXPECT_EQ(result, job_result::failed);
      ASSERT_GE(output.size(), r.refusal.size());
      EXPECT_EQ(output.substr(output.size() - r.refusal.size() - 1), "\n" + r.refusal);
    }
    EXPECT_EQ(heard, r.heard);
    EXPECT_FALSE(fs::exists(download() / "clip.mp4"));
  }
}

// A full disk or a file that cannot be made is the same whichever server
// answers: the job fails as it did, no backup is asked, nothing is said of
// one, and no stream file is left where the disk is full.
TEST_F(Backups, DiskAndFileFailuresAreNotTriedOnABackup) {
  const std::uint64_t petabyte = 1'000'000'000'000'000;
  site.add({.path = "/huge.m4s",
            .headers = {{"Content-Length", std::to_string(petabyte)}},
            .body = audio()});
  site.add({.path = "/audio-backup.m4s", .body = audio()});
  site.add({.path = "/video-backup.m4s", .body = video()});
  // Room for the audio stream and 5000 bytes more.
  const job_disk filling_disk = testing::filling_disk(audio().size() + 5000);
  struct row {
    const char* name;
    std::vector<std::string> audio, video;
    job_disk disk;
    bool folder_at_audio_file;
    bool no_space;  // otherwise a file error
  };
  const std::vector<row> rows = {
      {"the audio announces more than the disk holds",
       {"huge.m4s", "audio-backup.m4s"},
       {"video.m4s"},
       {},
       false,
       true},
      {"the disk fills while the video is written",
       {"audio.m4s"},
       {"video.m4s", "video-backup.m4s"},
       filling_disk,
       false,
       true},
      {"a folder stands at the audio stream file",
       {"audio.m4s", "audio-backup.m4s"},
       {"video.m4s"},
       {},
       true,
       false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    disk = r.disk;
    if (r.folder_at_audio_file) fs::create_directories(temp() / "clip_temp.mp3");
    std::optional<file_error> failed;
    const std::string output = console_text([&] {
      try {
        run(r.audio, r.video);
      } catch (const file_error& error) {
        failed = error;
      }
    });
    ASSERT_TRUE(failed) << output;
    EXPECT_EQ(failed->code() == std::errc::no_space_on_device, r.no_space) << failed->what();
    EXPECT_EQ(output.find("备用地址"), std::string::npos) << output;
    // The backups, routes of their own, are never asked.
    EXPECT_EQ(site.hits("/audio-backup.m4s"), 0u);
    EXPECT_EQ(site.hits("/video-backup.m4s"), 0u);
    if (r.no_space) {
      EXPECT_TRUE(fs::is_empty(temp()));
    }
    fs::remove_all(temp());
    disk = {};
  }
}

}  // namespace
}  // namespace kavrel
