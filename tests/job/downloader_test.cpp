#include "job/downloader.h"

#include <gtest/gtest.h>
#ifdef _WIN32
// winsock2.h before windows.h, as the stand-in site's sockets need it.
#include <winsock2.h>
//
#include <windows.h>
#else
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <optional>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <regex>
#include <thread>

#include "job/console.h"
#include "job/stream_download.h"
#include "job/stream_files.h"
#include "net/error.h"
#include "platform/error.h"
#include "platform/own_files.h"
#include "platform/platform.h"
#include "support/brotli.h"
#include "support/gzip.h"
#include "support/job_fixture.h"
#include "support/processes.h"
#include "support/written_file.h"

namespace kavrel {
namespace {

using testing::read_file;
namespace fs = std::filesystem;

// The value of the first request header of that name, or "".
std::string header_of(const testing::recorded_request& request, std::string_view name) {
  for (const auto& [header, value] : request.headers)
    if (header == name) return value;
  return {};
}

// The child that waits until it is killed (tests/platform/waits_forever.cpp),
// a stand-in ffmpeg that announces its id and joins nothing.
fs::path waiting_program() {
  const fs::path self = fs::absolute(fs::path(::testing::internal::GetArgvs().front()));
  return self.parent_path().parent_path() / "platform" /
         ("waits_forever" KAVREL_EXECUTABLE_SUFFIX);
}

// The stand-in ffmpeg that writes the joined file a test prepared
// (writes_given_join.cpp).
fs::path given_join_program() {
  const fs::path self = fs::absolute(fs::path(::testing::internal::GetArgvs().front()));
  return self.parent_path() / ("writes_given_join" KAVREL_EXECUTABLE_SUFFIX);
}

class Downloader : public testing::job_fixture {
 protected:
  // A wait the job asked for, and the files in the download and temporary
  // folders when it began.
  struct wait {
    std::chrono::milliseconds length;
    std::vector<std::string> downloaded, temporary;
  };
  std::vector<wait> waits;

  void SetUp() override {
    job_fixture::SetUp();
    limits.sleep = [this](std::chrono::milliseconds length) {
      waits.push_back({length, names_in(download()), names_in(temp())});
    };
  }

  static std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (fs::directory_iterator entry(folder, ignored), end; entry != end; entry.increment(ignored))
      if (entry->is_regular_file(ignored))
        names.push_back(platform::utf8_from_path(entry->path().filename()));
    std::sort(names.begin(), names.end());
    return names;
  }

  // Whether `name` is one of the joined file's names for this title:
  // "<title>.mp4.<8 hex digits>.part".
  static bool is_joining_name(const std::string& name, const std::string& title) {
    const std::string start = title + ".mp4.";
    return name.size() == start.size() + 8 + 5 && name.starts_with(start) &&
           name.ends_with(".part") &&
           name.substr(start.size(), 8).find_first_not_of("0123456789abcdef") == std::string::npos;
  }

  // Every file left in the download folder whose name ends in ".part".
  std::vector<std::string> partial_files() const {
    std::vector<std::string> found;
    for (const std::string& name : names_in(download()))
      if (name.ends_with(".part")) found.push_back(name);
    return found;
  }

  job_result run(const std::string& title, const std::string& audio, const std::string& video) {
    waits.clear();
    return downloader(title, audio, video, job(), out());
  }

  std::string audio_bytes() { return read_file(media().audio); }
  std::string video_bytes() { return read_file(media().video); }

  // The console of a job that went through, up to the time it reports.
  std::string expected_success_start(const std::string& title) {
    return expected_stream_lines(title + "_temp", "mp3", audio_bytes().size()) + "\n" +
           expected_stream_lines(title + "_temp", "mp4", video_bytes().size()) +
           "\n正在混流中。。。\n混流完成！！！\n下载完成！用时";
  }

  void expect_finished(const std::string& title, const std::string& output) {
    const std::string start = expected_success_start(title);
    ASSERT_EQ(output.substr(0, start.size()), start);
    std::smatch time;
    const std::string rest = output.substr(start.size());
    ASSERT_TRUE(std::regex_match(rest, time, std::regex(R"(([0-9]+\.[0-9]{2})秒\n)"))) << rest;
    // One wait once the join made the joined file (still under its
    // temporary name), a second long, before it is put in place and the
    // stream files are removed: the last the job asks for.
    const auto holds = [&](const std::vector<std::string>& names) {
      return std::any_of(names.begin(), names.end(),
                         [&](const std::string& name) { return is_joining_name(name, title); });
    };
    ASSERT_FALSE(waits.empty());
    EXPECT_EQ(waits.back().length, std::chrono::seconds(1));
    EXPECT_TRUE(holds(waits.back().downloaded));
    EXPECT_EQ(waits.back().temporary,
              (std::vector<std::string>{title + "_temp.mp3", title + "_temp.mp4"}));
    for (std::size_t i = 0; i + 1 < waits.size(); ++i)
      EXPECT_FALSE(holds(waits[i].downloaded)) << "a wait after the join, " << i;
    const fs::path finished = download() / platform::path_from_utf8(title + ".mp4");
    EXPECT_EQ(testing::probe_stream_types(finished), (std::vector<std::string>{"video", "audio"}));
    EXPECT_FALSE(fs::exists(temp() / platform::path_from_utf8(title + "_temp.mp4")));
    EXPECT_FALSE(fs::exists(temp() / platform::path_from_utf8(title + "_temp.mp3")));
  }
};

TEST_F(Downloader, JoinsBothStreamsWithExactConsoleOutputHoweverTheNetworkDelivers) {
  struct delivery {
    const char* name;
    std::size_t write_size;
  };
  for (const auto& shape : {delivery{"large writes", 0}, delivery{"700-byte writes", 700},
                            delivery{"3000-byte writes", 3000}}) {
    SCOPED_TRACE(shape.name);
    site.add({.path = "/audio.m4s", .body = audio_bytes(), .write_size = shape.write_size});
    site.add({.path = "/video.m4s", .body = video_bytes(), .write_size = shape.write_size});
    job_result result{};
    const std::string output = console_text(
        [&] { result = run("clip", site.url("/audio.m4s"), site.url("/video.m4s")); });
    EXPECT_EQ(result, job_result::finished);
    expect_finished("clip", output);
  }
}

// The listener hears of the job's start before any stream is asked for, of
// each stream's end in the order the job fetches them, then of the join; a
// refused stream ends the job before any join.
TEST_F(Downloader, TellsItsListenerOfEachPhaseInOrder) {
  struct phases_case {
    const char* name;
    std::string audio_body;
    int audio_status;
    bool finished;
    std::vector<std::string> heard;
  };
  const std::vector<phases_case> cases = {
      {"whole job", audio_bytes(), 200, true,
       {"started", "audio complete", "video complete", "join started", "join whole"}},
      {"audio refused", "forbidden", 403, false, {"started", "audio refused", "video complete"}},
      {"join fails on an empty audio stream", "", 200, false,
       {"started", "audio complete", "video complete", "join started", "join failed"}},
  };
  for (const phases_case& c : cases) {
    SCOPED_TRACE(c.name);
    site.add({.path = "/audio.m4s", .status = c.audio_status, .body = c.audio_body});
    site.add({.path = "/video.m4s", .body = video_bytes()});
    std::vector<std::string> heard;
    // What the console had shown when the join began: the end of the
    // download phase, before the join's first line.
    testing::written_file screen;
    std::string shown_at_join;
    {
      console own(screen.get(), mode_for(screen.get()));
      job_settings values = job();
      const std::size_t requests_before = site.requests().size();
      values.listener.started = [&] {
        heard.emplace_back("started");
        EXPECT_EQ(site.requests().size(), requests_before) << "a stream was asked for first";
      };
      values.listener.stream_ended = [&](stream_kind stream, bool complete) {
        heard.push_back(std::string(stream == stream_kind::audio ? "audio" : "video") +
                        (complete ? " complete" : " refused"));
      };
      values.listener.join_started = [&] {
        heard.emplace_back("join started");
        own.flush();
        shown_at_join = screen.take();
      };
      values.listener.join_ended = [&](bool whole) {
        heard.emplace_back(whole ? "join whole" : "join failed");
      };
      const job_result result =
          downloader("clip", site.url("/audio.m4s"), site.url("/video.m4s"), values, own);
      EXPECT_EQ(result, c.finished ? job_result::finished : job_result::failed);
    }
    EXPECT_EQ(heard, c.heard);
    if (c.finished) {
      EXPECT_EQ(shown_at_join,
                expected_stream_lines("clip_temp", "mp3", audio_bytes().size()) + "\n" +
                    expected_stream_lines("clip_temp", "mp4", video_bytes().size()));
      EXPECT_TRUE(screen.take().starts_with("\n正在混流中。。。\n"));
    }
  }
}

TEST_F(Downloader, SendsTheDownloadHeadersInOrder) {
  add_streams();
  console_text([&] { run("clip", site.url("/audio.m4s"), site.url("/video.m4s")); });
  auto requests = site.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Both streams are asked at once: in whichever order they arrived.
  std::sort(requests.begin(), requests.end(),
            [](const auto& a, const auto& b) { return a.target < b.target; });
  EXPECT_EQ(requests[0].target, "/audio.m4s");
  EXPECT_EQ(requests[1].target, "/video.m4s");
  for (const auto& request : requests) {
    std::vector<std::pair<std::string, std::string>> sent;
    for (const auto& header : request.headers)
      if (header.first != "Host") sent.push_back(header);
    // The job's headers, as handed to it, and nothing else but the Host.
    EXPECT_EQ(sent, job().stream_headers);
  }
}

TEST_F(Downloader, TitlesWithShellCharactersBecomeExactFileNames) {
  add_streams();
  for (const std::string title : {"-leading dash", "a b 'q' & %s $HOME `x` ;", "中文 标题 (1)"}) {
    const std::string output =
        console_text([&] { run(title, site.url("/audio.m4s"), site.url("/video.m4s")); });
    expect_finished(title, output);
  }
}

// Windows drops dots and spaces at the end of a name; here they are followed
// by "_temp.mp3" or ".mp4", so every system keeps them as written.
TEST_F(Downloader, TitlesEndingInADotOrASpaceKeepTheirNames) {
  add_streams();
  for (const std::string title : {"结尾是点.", "结尾是空格 ", "..."}) {
    const std::string output =
        console_text([&] { run(title, site.url("/audio.m4s"), site.url("/video.m4s")); });
    expect_finished(title, output);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(download()))
      if (entry.is_regular_file())
        names.push_back(platform::utf8_from_path(entry.path().filename()));
    EXPECT_EQ(names, std::vector<std::string>{title + ".mp4"});
    fs::remove(download() / platform::path_from_utf8(title + ".mp4"));
  }
}

TEST_F(Downloader, ReplacesAnEarlierFileAndEmptiesAStaleStreamFile) {
  add_streams();
  fs::create_directories(temp());
  std::ofstream(download() / "clip.mp4") << "old finished file";
  std::ofstream(temp() / "clip_temp.mp3") << std::string(10'000'000, 'x');
  const std::string output =
      console_text([&] { run("clip", site.url("/audio.m4s"), site.url("/video.m4s")); });
  expect_finished("clip", output);

  // A joined file does not show a stale tail (ffmpeg reads past it), a kept
  // stream does: the stale file, longer than the stream, is emptied first.
  std::ofstream(temp() / "clip_temp.mp4") << std::string(10'000'000, 'x');
  site.add({.path = "/refused.m4s", .status = 403, .body = "forbidden"});
  console_text([&] {
    EXPECT_EQ(run("clip", site.url("/refused.m4s"), site.url("/video.m4s")), job_result::failed);
  });
  EXPECT_EQ(fs::file_size(temp() / "clip_temp.mp4"), video_bytes().size());
  EXPECT_TRUE(read_file(temp() / "clip_temp.mp4") == video_bytes());
}

TEST_F(Downloader, RefusedStreamIsReportedAndNothingIsJoined) {
  site.add({.path = "/audio.m4s", .status = 403, .body = "forbidden"});
  site.add({.path = "/video.m4s", .body = video_bytes()});
  job_result result{};
  const std::string output =
      console_text([&] { result = run("clip", site.url("/audio.m4s"), site.url("/video.m4s")); });
  EXPECT_EQ(result, job_result::failed);
  EXPECT_EQ(output, "\n" + expected_stream_lines("clip_temp", "mp4", video_bytes().size()) +
                        "\n音频流下载失败（HTTP状态码403），未混流：" + site.url("/audio.m4s") +
                        "\n");
  EXPECT_FALSE(fs::exists(download() / "clip.mp4"));
  EXPECT_FALSE(fs::exists(temp() / "clip_temp.mp3"));
  EXPECT_EQ(read_file(temp() / "clip_temp.mp4"), video_bytes());  // kept, not lost
}

TEST_F(Downloader, OnlyStatusesThatMayPassAreRetried) {
  struct refusal {
    int status;
    std::size_t expected_hits;
  };
  for (const auto& [status, hits] :
       {refusal{403, 1}, refusal{404, 1}, refusal{408, 5}, refusal{429, 5}, refusal{500, 5},
        refusal{501, 1}, refusal{503, 5}, refusal{505, 1}}) {
    SCOPED_TRACE(status);
    const std::size_t hits_before = site.hits("/audio.m4s");
    site.add({.path = "/audio.m4s", .status = status, .body = "no"});
    site.add({.path = "/video.m4s", .body = video_bytes()});
    job_result result{};
    const std::string output = console_text(
        [&] { result = run("clip", site.url("/audio.m4s"), site.url("/video.m4s")); });
    EXPECT_EQ(result, job_result::failed);
    EXPECT_NE(output.find("音频流下载失败（HTTP状态码" + std::to_string(status) + "）"),
              std::string::npos);
    EXPECT_EQ(site.hits("/audio.m4s") - hits_before, hits);
  }
}

TEST_F(Downloader, ConnectionClosedBeforeTheAnswerIsTriedAgain) {
  site.add({.path = "/audio.m4s",
            .body = audio_bytes(),
            .close_before_headers = true,
            .faulty_requests = 2});
  site.add({.path = "/video.m4s", .body = video_bytes()});
  const std::string output =
      console_text([&] { run("clip", site.url("/audio.m4s"), site.url("/video.m4s")); });
  EXPECT_NE(output.find("混流完成！！！"), std::string::npos) << output;
  EXPECT_EQ(site.hits("/audio.m4s"), 3u);
}

TEST_F(Downloader, EmptyStreamGivesAnEmptyFileAndAFailedJoinKeepsBothStreams) {
  site.add({.path = "/audio.m4s", .body = ""});
  site.add({.path = "/video.m4s", .body = video_bytes()});
  job_result result{};
  const std::string output =
      console_text([&] { result = run("clip", site.url("/audio.m4s"), site.url("/video.m4s")); });
  EXPECT_EQ(result, job_result::failed);
  EXPECT_EQ(output, "clip_temp.mp3文件大小 ：0.00 MB\n\n" +
                        expected_stream_lines("clip_temp", "mp4", video_bytes().size()) +
                        "\n正在混流中。。。\n混流失败（ffmpeg退出码1），已保留音视频文件：" +
                        (temp() / "clip_temp.mp4").string() + " 和 " +
                        (temp() / "clip_temp.mp3").string() + "\n");
  EXPECT_EQ(fs::file_size(temp() / "clip_temp.mp3"), 0u);
  EXPECT_EQ(read_file(temp() / "clip_temp.mp4"), video_bytes());
  EXPECT_FALSE(fs::exists(download() / "clip.mp4"));
}

TEST_F(Downloader, CorruptStreamFailsTheJoinAndKeepsTheStreamsAndTheEarlierFile) {
  site.add({.path = "/audio.m4s", .body = std::string(5000, '\x42')});
  site.add({.path = "/video.m4s", .body = video_bytes()});
  fs::create_directories(download());
  std::ofstream(download() / "clip.mp4") << "earlier finished file";
  job_result result{};
  const std::string output =
      console_text([&] { result = run("clip", site.url("/audio.m4s"), site.url("/video.m4s")); });
  EXPECT_EQ(result, job_result::failed);
  EXPECT_NE(output.find("混流失败"), std::string::npos);
  EXPECT_EQ(output.find("混流完成"), std::string::npos);
  EXPECT_EQ(output.find("下载完成"), std::string::npos);
  EXPECT_TRUE(fs::exists(temp() / "clip_temp.mp3"));
  EXPECT_TRUE(fs::exists(temp() / "clip_temp.mp4"));
  EXPECT_EQ(read_file(download() / "clip.mp4"), "earlier finished file");
  EXPECT_EQ(partial_files(), std::vector<std::string>{});
}

// The offset of the first top-level box of `type` in `bytes` that starts at
// least `after` bytes in; the files here have only 32-bit box sizes.
std::size_t top_level_box_after(const std::string& bytes, std::string_view type,
                                std::size_t after) {
  for (std::size_t at = 0; at + 8 <= bytes.size();) {
    std::size_t size = 0;
    for (std::size_t i = 0; i < 4; ++i) size = size << 8 | static_cast<unsigned char>(bytes[at + i]);
    if (at >= after && bytes.compare(at + 4, 4, type) == 0) return at;
    if (size < 8) break;
    at += size;
  }
  throw std::runtime_error("no box " + std::string(type));
}

// A fragmented stream served with a 64 KiB stretch of zeros over the header
// of one of its fragments, as a range never written leaves it. Read as a box
// of size 0, the zeros would end the stream there; ffmpeg joins that shorter
// view, and a join as long as its stream would pass.
TEST_F(Downloader, StreamWithZerosOverABoxHeaderIsNeverCalledJoined) {
  const testing::media_streams made = testing::make_media(work / "made", 12);
  const fs::path fragmented = work / "made" / "video.m4s";
  const testing::run_result fragmenting = testing::run_and_capture(
      {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", testing::host_path(made.video),
       "-c", "copy", "-movflags", "+frag_keyframe+empty_moov+default_base_moof", "-frag_duration",
       "1000000", "-f", "mp4", testing::host_path(fragmented)});
  ASSERT_EQ(fragmenting.exit_code, 0) << fragmenting.err;
  std::string video = read_file(fragmented);
  constexpr std::size_t stretch = 64 * 1024;
  const std::size_t header = top_level_box_after(video, "moof", stretch / 2);
  ASSERT_LE(header + stretch / 2, video.size());
  video.replace(header - stretch / 2, stretch, std::string(stretch, '\0'));
  site.add({.path = "/audio.m4s", .body = read_file(made.audio)});
  site.add({.path = "/video.m4s", .body = video});

  job_result result{};
  const std::string output =
      console_text([&] { result = run("clip", site.url("/audio.m4s"), site.url("/video.m4s")); });
  EXPECT_EQ(result, job_result::failed);
  EXPECT_TRUE(output.ends_with("\n正在混流中。。。\n混流失败（视频流文件里有一段全是零的空洞，数据不完整）"
                               "，已保留音视频文件：" +
                               platform::utf8_from_path(temp() / "clip_temp.mp4") + " 和 " +
                               platform::utf8_from_path(temp() / "clip_temp.mp3") +
                               "\n  详情：the video stream file holds zeros where a box begins\n"))
      << output;
  EXPECT_EQ(output.find("混流完成"), std::string::npos);
  EXPECT_FALSE(fs::exists(download() / "clip.mp4"));
  EXPECT_TRUE(partial_files().empty());
  EXPECT_EQ(read_file(temp() / "clip_temp.mp4"), video);
  EXPECT_EQ(read_file(temp() / "clip_temp.mp3"), read_file(made.audio));
}

TEST_F(Downloader, EncodedAndRedirectedStreamsArriveWhole) {
  site.add({.path = "/audio.m4s", .body = audio_bytes(), .gzip = true});
  site.add({.path = "/hop", .redirect_to = site.url("/video.m4s")});
  site.add({.path = "/video.m4s",
            .headers = {{"Content-Encoding", "br"}},
            .body = testing::detail::brotli(video_bytes())});
  std::string output;
  output = console_text([&] { run("clip", site.url("/audio.m4s"), site.url("/hop")); });
  EXPECT_NE(output.find("100.00%\nclip_temp.mp4"), std::string::npos) << output;
  EXPECT_NE(output.find("混流完成！！！"), std::string::npos);
  EXPECT_EQ(testing::probe_stream_types(download() / "clip.mp4"),
            (std::vector<std::string>{"video", "audio"}));
}

// An encoded stream is stored as it was before it was encoded, and its
// progress counts the bytes that came over the network, gzip or br alike.
TEST_F(Downloader, EncodedStreamIsStoredDecoded) {
  // Far larger decoded than encoded, so that the two counts differ: text
  // that compresses a few times (a thousand times would be a bomb).
  const std::string audio = [this] {
    std::string bytes = audio_bytes();
    const std::size_t size = bytes.size() + 1024 * 1024;
    for (int line = 0; bytes.size() < size; ++line) bytes += std::to_string(line * 7919) + "\n";
    return bytes;
  }();
  // The console of one encoded stream: its size line gives the encoded size;
  // one update per whole piece decoded, each the share of the encoded bytes
  // come so far (how many depends on how the network cut them), never going
  // back; the last at 100%.
  const auto expect_encoded_progress = [](const std::string& output, const std::string& base,
                                          std::uint64_t encoded, std::uint64_t decoded) {
    const std::string size_line = expected_stream_lines(base, "mp3", encoded);
    const std::size_t first = output.find('\r');
    ASSERT_NE(first, std::string::npos) << output;
    EXPECT_EQ(output.substr(0, first), size_line.substr(0, size_line.find('\r')));
    const std::regex update(R"(\r\[下载进度\]:>*([0-9]+\.[0-9]{2})%)");
    std::vector<double> shares;
    std::string rest = output.substr(first);
    for (std::smatch found; std::regex_search(rest, found, update) && found.position() == 0;
         rest = found.suffix())
      shares.push_back(std::stod(found[1]));
    EXPECT_EQ(rest, "") << output;
    EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end())) << output;
    EXPECT_TRUE(output.ends_with(":" + std::string(50, '>') + "100.00%")) << output;
    EXPECT_GE(shares.size(), decoded / 1024);
    EXPECT_LE(shares.size(), decoded / 1024 + 1);
  };
  const std::vector<testing::route> encoded = {
      {.path = "/gzip.m4s",
       .headers = {{"Content-Encoding", "gzip"}},
       .body = testing::detail::gzip(audio)},
      {.path = "/br.m4s",
       .headers = {{"Content-Encoding", "br"}},
       .body = testing::detail::brotli(audio)},
  };
  fs::create_directories(temp());
  for (const auto& stream : encoded) {
    SCOPED_TRACE(stream.path);
    site.add(stream);
    const std::string title = stream.path.substr(1, stream.path.find('.') - 1);
    const stream_files files(folders, title);
    const std::string output = console_text([&] {
      EXPECT_TRUE(down(site.url(stream.path), files, stream_kind::audio, job(), out()).complete());
    });
    EXPECT_TRUE(read_file(files.audio) == audio);
    expect_encoded_progress(output, title + "_temp", stream.body.size(), audio.size());
    EXPECT_EQ(site.hits(stream.path), 1u);
  }
}

TEST_F(Downloader, CutStreamIsResumedAndEndsByteIdentical) {
  const std::string audio = audio_bytes();
  // The first answer stops halfway: once with a reset, once with a clean close.
  site.add({.path = "/audio.m4s",
            .body = audio,
            .honour_range = true,
            .reset_after = audio.size() / 2,
            .faulty_requests = 1});
  site.add({.path = "/video.m4s",
            .body = video_bytes(),
            .honour_range = true,
            .cut_after = 4096 + 100,
            .faulty_requests = 1});
  fs::create_directories(temp());
  const stream_files files(folders, "clip");
  const std::string output = console_text([&] {
    EXPECT_TRUE(down(site.url("/audio.m4s"), files, stream_kind::audio, job(), out()).complete());
    EXPECT_TRUE(down(site.url("/video.m4s"), files, stream_kind::video, job(), out()).complete());
  });
  // The files hold exactly what the server sent, the resumed part spliced on
  // where the cut was.
  EXPECT_EQ(read_file(files.audio), audio);
  EXPECT_EQ(read_file(files.video), video_bytes());
  const auto requests = site.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(header_of(requests[0], "Range"), "");
  EXPECT_NE(header_of(requests[1], "Range"), "");  // the rest of the audio, from where it stopped
  EXPECT_EQ(header_of(requests[3], "Range"), "bytes=4196-");
  // One size line per stream: the resumed download goes on, it does not start again.
  EXPECT_EQ(output.find("clip_temp.mp3文件大小"), output.rfind("clip_temp.mp3文件大小"));
  EXPECT_EQ(output.find("续传"), std::string::npos) << output;
}

// A resumed answer is spliced on only when it is the rest of the same
// stream; anything else starts the stream over, and the console says so.
TEST_F(Downloader, ResumedAnswerThatDoesNotContinueTheStreamStartsItOver) {
  const std::string video = video_bytes();
  std::string changed = video;
  changed[100] = static_cast<char>(changed[100] ^ 0x55);  // same length, other bytes
  fs::create_directories(temp());
  struct resume_case {
    const char* name;
    testing::route stream;
    std::string expected;  // what the file holds at the end
    std::size_t hits;      // requests made
    bool restart_line;     // the console tells of a restart
    std::string if_range;  // sent with the second request
  };
  const std::vector<resume_case> cases = {
      {"206 from the start without Content-Range",
       {.path = "/v",
        .body = video,
        .honour_range = true,
        .range_from_the_start = true,
        .cut_after = 3000,
        .faulty_requests = 1},
       video,
       3,
       true,
       ""},
      {"a new ETag after the cut: the whole new stream",
       {.path = "/v",
        .headers = {{"ETag", "\"v1\""}},
        .body = video,
        .honour_range = true,
        .cut_after = 3000,
        .faulty_requests = 1,
        .body_after_faults = changed,
        .headers_after_faults = {{{"ETag", "\"v2\""}}}},
       changed,
       2,
       false,
       "\"v1\""},
      {"the same ETag: resumed",
       {.path = "/v",
        .headers = {{"ETag", "\"v1\""}},
        .body = video,
        .honour_range = true,
        .cut_after = 3000,
        .faulty_requests = 1},
       video,
       2,
       false,
       "\"v1\""},
      {"no ETag: the date stands in",
       {.path = "/v",
        .headers = {{"Last-Modified", "Tue, 15 Dec 2026 10:00:00 GMT"}},
        .body = video,
        .honour_range = true,
        .cut_after = 3000,
        .faulty_requests = 1},
       video,
       2,
       false,
       "Tue, 15 Dec 2026 10:00:00 GMT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = site.requests().size();
    site.add(c.stream);
    const std::string output = console_text([&] {
      EXPECT_TRUE(down(site.url("/v"), stream_files(folders, "v"), stream_kind::video, job(), out())
                      .complete());
    });
    EXPECT_EQ(read_file(temp() / "v_temp.mp4"), c.expected);
    const auto requests = site.requests();
    ASSERT_EQ(requests.size() - before, c.hits);
    EXPECT_EQ(header_of(requests[before + 1], "If-Range"), c.if_range);
    EXPECT_EQ(output.find("v_temp.mp4文件大小"), output.rfind("v_temp.mp4文件大小"));
    EXPECT_TRUE(output.ends_with("100.00%")) << output;
    if (c.restart_line) {
      EXPECT_NE(output.find("\n续传的数据对不上（" + site.url("/v") +
                            " answered 206 with no "
                            "Content-Range where bytes 3000- of " +
                            std::to_string(video.size()) +
                            " were asked for），0.04秒后从头重新下载（第2次，最多4次）\n"),
                std::string::npos)
          << output;
      EXPECT_EQ(header_of(requests[before + 2], "Range"), "");  // from the start
    } else {
      EXPECT_EQ(output.find("续传"), std::string::npos) << output;
    }
  }
}

// A server or cache that ignores If-Range answers the rest of another
// version of the stream, with a Content-Range that fits. That part is never
// spliced on: the stream starts over and the job joins the version it then
// fetched whole.
TEST_F(Downloader, PartOfAnotherVersionIsNeverSplicedOn) {
  const std::string video = video_bytes();
  constexpr std::size_t cut = 3000;
  // Another version of the same length: other bytes in the frames before
  // and after the cut, so that a splice of the two is neither.
  const auto frames = video.find("mdat"), index = video.rfind("moov");
  ASSERT_TRUE(frames < 100 && index > cut + 1000 && index != std::string::npos);
  std::string other = video;
  other[100] = static_cast<char>(other[100] ^ 0x55);
  other[cut + 1000] = static_cast<char>(other[cut + 1000] ^ 0x55);
  using headers = std::vector<std::pair<std::string, std::string>>;
  struct version_case {
    const char* name;
    headers first, later;
    bool restart_line;  // a part was asked for and refused
  };
  const std::vector<version_case> cases = {
      {"a new strong ETag", {{"ETag", "\"v1\""}}, {{"ETag", "\"v2\""}}, true},
      {"a new weak ETag", {{"ETag", "W/\"v1\""}}, {{"ETag", "W/\"v2\""}}, false},
      {"a new date",
       {{"Last-Modified", "Tue, 15 Dec 2026 10:00:00 GMT"}},
       {{"Last-Modified", "Tue, 15 Dec 2026 11:00:00 GMT"}},
       true},
      {"the ETag missing from the part", {{"ETag", "\"v1\""}}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site.add({.path = "/audio.m4s", .body = audio_bytes()});
    site.add({.path = "/video.m4s",
              .headers = c.first,
              .body = video,
              .honour_range = true,
              .cut_after = cut,
              .faulty_requests = 1,
              .body_after_faults = other,
              .headers_after_faults = c.later,
              .ignore_if_range = true});
    // The video stream as the join found it.
    std::string joined_stream;
    job_settings values = job();
    values.listener.join_started = [&] { joined_stream = read_file(temp() / "clip_temp.mp4"); };
    job_result result{};
    const std::string output = console_text([&] {
      result = downloader("clip", site.url("/audio.m4s"), site.url("/video.m4s"), values, out());
    });
    EXPECT_EQ(result, job_result::finished) << output;
    EXPECT_TRUE(joined_stream == other) << "the video stream is not the version fetched whole";
    EXPECT_EQ(testing::probe_stream_types(download() / "clip.mp4"),
              (std::vector<std::string>{"video", "audio"}));
    EXPECT_EQ(output.find("clip_temp.mp4文件大小"), output.rfind("clip_temp.mp4文件大小"));
    EXPECT_EQ(output.find("\n续传的数据对不上（" + site.url("/video.m4s") + " answered 206 with ") !=
                  std::string::npos,
              c.restart_line)
        << output;
    EXPECT_NE(output.find("下载完成！用时"), std::string::npos) << output;
  }
}

// A stream that starts over as a version of another length (a server that
// answers If-Range with the whole new version) shows its new size on a
// line of its own, as the first, and its progress against that size.
TEST_F(Downloader, StreamStartingOverAtAnotherLengthShowsTheNewSize) {
  const std::string video = video_bytes(), shorter = audio_bytes();
  ASSERT_NE(video.size(), shorter.size());
  site.add({.path = "/v",
            .headers = {{"ETag", "\"v1\""}},
            .body = video,
            .honour_range = true,
            .cut_after = 3000,
            .faulty_requests = 1,
            .body_after_faults = shorter,
            .headers_after_faults = {{{"ETag", "\"v2\""}}}});
  fs::create_directories(temp());
  const std::string output = console_text([&] {
    EXPECT_TRUE(down(site.url("/v"), stream_files(folders, "v"), stream_kind::video, job(), out())
                    .complete());
  });
  EXPECT_EQ(read_file(temp() / "v_temp.mp4"), shorter);
  // The first size line and the two updates before the cut, the retry
  // line, then the stream as if it had been the only one.
  const std::string first = expected_stream_lines("v_temp", "mp4", video.size());
  std::size_t two_updates = 0;
  for (int update = 0; update < 3; ++update) two_updates = first.find('\r', two_updates + 1);
  const std::string before = "\n" + first.substr(0, two_updates) + "\n连接出错（";
  ASSERT_TRUE(output.starts_with(before)) << output;
  const std::string retried = "秒后重试（第1次，最多4次）\n";
  const auto after = output.find(retried);
  ASSERT_NE(after, std::string::npos) << output;
  EXPECT_EQ(output.substr(after + retried.size()),
            expected_stream_lines("v_temp", "mp4", shorter.size()));
}

// An encoded stream is whole only when its encoding ended: a gzip or br body
// cut short, whatever its Content-Length says, is fetched again from its
// start (ranges of an encoded body would count encoded bytes), then given up.
TEST_F(Downloader, TruncatedEncodedStreamIsFetchedAgainWholeOrFails) {
  const std::string audio = audio_bytes();
  const std::string br = testing::detail::brotli(audio);
  struct cut_case {
    std::string name;
    testing::route cut_once, cut_always;
  };
  const std::vector<cut_case> cases = {
      {"gzip",
       {.path = "/gzip.m4s",
        .body = audio,
        .gzip = true,
        .honour_range = true,
        .gzip_cut_to = 3000,
        .faulty_requests = 1},
       {.path = "/gzip.m4s", .body = audio, .gzip = true, .gzip_cut_to = 3000}},
      {"br",
       {.path = "/br.m4s",
        .headers = {{"Content-Encoding", "br"}},
        .body = br.substr(0, 3000),
        .honour_range = true,
        .faulty_requests = 1,
        .body_after_faults = br},
       {.path = "/br.m4s", .headers = {{"Content-Encoding", "br"}}, .body = br.substr(0, 3000)}},
  };
  site.add({.path = "/video.m4s", .body = video_bytes()});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.cut_once.path;
    site.add(c.cut_once);
    const std::size_t before = site.requests().size();
    const std::string output =
        console_text([&] { run(c.name, site.url(path), site.url("/video.m4s")); });
    EXPECT_NE(output.find("混流完成！！！"), std::string::npos) << output;
    // The video is asked beside the audio: the audio's second request is
    // found by its target, not by its place among all.
    std::vector<testing::recorded_request> asked;
    for (const auto& request : site.requests())
      if (request.target == path) asked.push_back(request);
    ASSERT_EQ(site.hits(path), 2u);
    ASSERT_GT(site.requests().size(), before + 1);
    EXPECT_EQ(header_of(asked.back(), "Range"), "");

    site.add(c.cut_always);
    try {
      console_text([&] { run(c.name + "_cut", site.url(path), site.url("/video.m4s")); });
      ADD_FAILURE() << "a cut stream was taken as whole";
    } catch (const request_error& error) {
      EXPECT_EQ(error.kind(), request_error::failure::short_body);
    }
    EXPECT_EQ(site.hits(path), 2u + 5u);
    EXPECT_FALSE(fs::exists(download() / (c.name + "_cut.mp4")));
  }
}

// A stream in an encoding that was never asked for stops at once, saying so.
TEST_F(Downloader, StreamInAnEncodingNeverAskedForFails) {
  site.add(
      {.path = "/audio.m4s", .headers = {{"Content-Encoding", "zstd"}}, .body = audio_bytes()});
  site.add({.path = "/video.m4s", .body = video_bytes()});
  try {
    console_text([&] { run("clip", site.url("/audio.m4s"), site.url("/video.m4s")); });
    ADD_FAILURE() << "a zstd stream was taken";
  } catch (const request_error& error) {
    EXPECT_EQ(error.kind(), request_error::failure::unknown_encoding);
    EXPECT_NE(std::string(error.what()).find("zstd"), std::string::npos) << error.what();
  }
  EXPECT_EQ(site.hits("/audio.m4s"), 1u);
  EXPECT_FALSE(fs::exists(download() / "clip.mp4"));
}

// A trickle is a stall: below the low-speed limit for a whole period, the
// stream is tried again from where it got to, then given up.
TEST_F(Downloader, TrickleIsResumedThenGivenUp) {
  limits.slow_bytes = 1024;
  limits.slow_period = std::chrono::milliseconds(1000);
  const std::string audio = audio_bytes();
  // 16 bytes every 50 ms: about 320 bytes a second.
  testing::route trickle{.path = "/audio.m4s",
                         .body = audio,
                         .honour_range = true,
                         .trickle_piece = 16,
                         .trickle_pause = std::chrono::milliseconds(50),
                         .faulty_requests = 1};
  site.add(trickle);
  fs::create_directories(temp());
  const stream_files files(folders, "clip");
  std::string output = console_text([&] {
    EXPECT_TRUE(down(site.url("/audio.m4s"), files, stream_kind::audio, job(), out()).complete());
  });
  EXPECT_EQ(read_file(files.audio), audio);
  auto requests = site.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(header_of(requests[1], "Range").starts_with("bytes=")) << output;
  EXPECT_NE(output.find("\n连接出错（"), std::string::npos) << output;

  trickle.faulty_requests = SIZE_MAX;
  site.add(trickle);
  try {
    console_text([&] { down(site.url("/audio.m4s"), files, stream_kind::audio, job(), out()); });
    ADD_FAILURE() << "a trickle was waited for to its end";
  } catch (const request_error& error) {
    EXPECT_EQ(error.kind(), request_error::failure::too_slow);
  }
  EXPECT_EQ(site.hits("/audio.m4s"), 2u + 5u);
}

TEST_F(Downloader, ResumedAndRestartedStreamFilesAreByteIdentical) {
  const std::string video = video_bytes();
  fs::create_directories(temp());
  struct cut_case {
    const char* name;
    testing::route stream;
  };
  const std::vector<cut_case> cases = {
      {"reset, range honoured",
       {.path = "/v",
        .body = video,
        .honour_range = true,
        .reset_after = video.size() / 3,
        .faulty_requests = 2}},
      {"closed, range honoured",
       {.path = "/v",
        .body = video,
        .honour_range = true,
        .cut_after = 1500,
        .faulty_requests = 1}},
      {"reset, range ignored",
       {.path = "/v", .body = video, .reset_after = 5000, .faulty_requests = 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site.add(c.stream);
    std::string output;
    output = console_text([&] {
      EXPECT_TRUE(down(site.url("/v"), stream_files(folders, "v"), stream_kind::video, job(), out())
                      .complete());
    });
    EXPECT_EQ(read_file(temp() / "v_temp.mp4"), video);
    EXPECT_TRUE(output.ends_with("100.00%")) << output;
  }
}

// A signed stream address may expire while the stream is being fetched: the
// resumed try is then refused. That is a refusal like the first answer's, not
// an error: the line names the stream and the status, what was fetched stays.
TEST_F(Downloader, StreamRefusedWhenResumedIsARefusalThatKeepsWhatWasFetched) {
  const std::string audio = audio_bytes();
  site.add({.path = "/audio.m4s",
            .body = audio,
            .honour_range = true,
            .cut_after = 5000,
            .faulty_requests = 1,
            .status_after_faults = 403});
  site.add({.path = "/video.m4s", .body = video_bytes()});
  job_result result{};
  const std::string output =
      console_text([&] { result = run("clip", site.url("/audio.m4s"), site.url("/video.m4s")); });
  EXPECT_EQ(result, job_result::failed);
  EXPECT_NE(output.find("\n连接出错（"), std::string::npos) << output;
  EXPECT_TRUE(output.ends_with("\n音频流下载失败（HTTP状态码403），未混流：" +
                               site.url("/audio.m4s") + "\n"))
      << output;
  EXPECT_EQ(site.hits("/audio.m4s"), 2u);
  EXPECT_EQ(read_file(temp() / "clip_temp.mp3"), audio.substr(0, 5000));
  EXPECT_EQ(read_file(temp() / "clip_temp.mp4"), video_bytes());
  EXPECT_FALSE(fs::exists(download() / "clip.mp4"));
}

TEST_F(Downloader, ServerIgnoringTheRangeStartsTheFileOver) {
  site.add({.path = "/audio.m4s", .body = audio_bytes(), .cut_after = 3000, .faulty_requests = 1});
  site.add(
      {.path = "/video.m4s", .body = video_bytes(), .reset_after = 10'000, .faulty_requests = 2});
  const std::string output =
      console_text([&] { run("clip", site.url("/audio.m4s"), site.url("/video.m4s")); });
  EXPECT_NE(output.find("混流完成！！！"), std::string::npos) << output;
  EXPECT_EQ(site.hits("/audio.m4s"), 2u);
  EXPECT_EQ(site.hits("/video.m4s"), 3u);
}

TEST_F(Downloader, StalledStreamTimesOutAndIsTriedAgain) {
  limits.connect = limits.stall = std::chrono::milliseconds(1000);
  site.add({.path = "/audio.m4s",
            .body = audio_bytes(),
            .stall_after_headers = std::chrono::milliseconds(4000),
            .faulty_requests = 1});
  site.add({.path = "/video.m4s", .body = video_bytes()});
  const std::string output =
      console_text([&] { run("clip", site.url("/audio.m4s"), site.url("/video.m4s")); });
  EXPECT_NE(output.find("混流完成！！！"), std::string::npos) << output;
  EXPECT_EQ(site.hits("/audio.m4s"), 2u);
}

TEST_F(Downloader, TransferFailuresEndTheJobWithAnErrorNamingTheAddress) {
  const std::string audio = audio_bytes();
  using kind = request_error::failure;
  struct failure {
    const char* name;
    testing::route stream;
    std::string url;  // empty: the route's own
    kind expected;
  };
  const std::vector<failure> failures = {
      {"ended short every time",
       {.path = "/s", .body = audio, .cut_after = 2000},
       "",
       kind::short_body},
      {"no content-length",
       {.path = "/s", .body = audio, .send_length = false},
       "",
       kind::no_length},
      {"redirect loop", {.path = "/s", .redirect_to = "/s"}, "", kind::redirects},
      // Windows' libcurl is built without file: and takes such an address for malformed.
      {"redirect to a file",
       {.path = "/s", .redirect_to = "file:///etc/passwd"},
       "",
#ifdef _WIN32
       kind::bad_address},
#else
       kind::refused_scheme},
#endif
      {"file address", {.path = "/unused"}, "file:///etc/passwd", kind::refused_scheme},
      {"ftp address", {.path = "/unused"}, "ftp://127.0.0.1/x", kind::refused_scheme},
      {"gopher address", {.path = "/unused"}, "gopher://127.0.0.1/x", kind::refused_scheme},
      {"malformed address", {.path = "/unused"}, "http://127.0.0.1:99999999/x", kind::bad_address},
      {"connection refused", {.path = "/unused"}, "http://127.0.0.1:9/x", kind::connect_failed},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    site.add(f.stream);
    site.add({.path = "/video.m4s", .body = video_bytes()});
    const std::string url = f.url.empty() ? site.url(f.stream.path) : f.url;
    try {
      console_text([&] { run("clip", url, site.url("/video.m4s")); });
      ADD_FAILURE() << "no error";
    } catch (const request_error& error) {
      EXPECT_EQ(error.address(), url);
      EXPECT_EQ(error.kind(), f.expected) << error.what();
    }
    EXPECT_FALSE(fs::exists(download() / "clip.mp4"));
    // The job ended at the audio stream. The video, asked beside it, is
    // ended with it and leaves no stream file, as if it had never begun.
    EXPECT_FALSE(fs::exists(temp() / "clip_temp.mp4"));
  }
}

TEST_F(Downloader, FileSystemFailuresNameThePath) {
  add_streams();
  // A file where the download folder should be.
  std::ofstream(download()) << "in the way";
  try {
    run("clip", site.url("/audio.m4s"), site.url("/video.m4s"));
    ADD_FAILURE() << "no error";
  } catch (const file_error& error) {
    EXPECT_EQ(error.step(), file_error::operation::create_folder);
    EXPECT_EQ(error.path(), temp());
  }
  fs::remove(download());
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// What a title is saved as, through the job: controls and bidirectional
// controls never reach a name or a size line, and a title too long for a
// name (255 bytes on Linux, 255 UTF-16 units on Windows, with the longest
// ending) is cut at a character's end and said before the first size line.
TEST_F(Downloader, TitlesAreSavedUnderSafeNamesAndShortenedOnesAreSaid) {
  add_streams();
  struct row {
    const char* name;
    std::string title;
    std::string on_linux, on_windows;  // the name used
    bool cut_on_linux, cut_on_windows;
  };
  const std::vector<row> rows = {
      {"62 emoji", repeated("😀", 62), repeated("😀", 59), repeated("😀", 62), true, false},
      {"80 mixed characters", repeated("标题😀", 40), repeated("标题😀", 23) + "标题",
       repeated("标题😀", 40), true, false},
      {"300 letters", repeated("x", 300), repeated("x", 237), repeated("x", 237), true, true},
      {"a right-to-left override", "发票\u202Egnp.exe", "发票gnp.exe", "发票gnp.exe", false,
       false},
      {"a line break", "第一行\r\n第二行", "第一行第二行", "第一行第二行", false, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
#ifdef _WIN32
    // Under Wine the names are the host's, counted in bytes as on Linux.
    const bool counts_bytes = platform::name_units("😀") == 4;
    const std::string& name = counts_bytes ? r.on_linux : r.on_windows;
    const bool cut = counts_bytes ? r.cut_on_linux : r.cut_on_windows;
#else
    const std::string& name = r.on_linux;
    const bool cut = r.cut_on_linux;
#endif
    const std::string output =
        console_text([&] { run(r.title, site.url("/audio.m4s"), site.url("/video.m4s")); });
    const std::string said = cut ? "视频标题太长，文件名已缩短为：" + name + ".mp4\n" : "";
    ASSERT_TRUE(output.starts_with(said)) << output;
    expect_finished(name, output.substr(said.size()));
    fs::remove(download() / platform::path_from_utf8(name + ".mp4"));
  }
}


// An ffmpeg that never started and one ended from outside while it joined
// (killed, or crashed) are told apart on the failure line: neither is
// "could not run" when it ran, and each keeps both streams.
TEST_F(Downloader, FfmpegThatCouldNotStartOrWasEndedMidJoinIsToldApart) {
  struct row {
    const char* name;
    fs::path ffmpeg;
    std::optional<std::uint32_t> kill_with;  // the stand-in waits until killed so
    std::vector<std::string> said;           // all in the failure line
  };
#ifdef _WIN32
  const std::uint32_t crash = 0xC0000005u;
  const std::string crash_code = "0xC0000005";
#else
  const std::uint32_t crash = SIGSEGV;
  const std::string crash_code = std::to_string(SIGSEGV);
#endif
  const std::vector<row> rows = {
      {"missing", work / "no-ffmpeg-here", std::nullopt, {"ffmpeg未能启动"}},
      {"a folder", work, std::nullopt, {"ffmpeg未能启动"}},
      {"crashed or killed", waiting_program(), crash, {"ffmpeg在混流途中", crash_code}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    add_streams();
    ffmpeg = r.ffmpeg;
    std::optional<int> stand_in;
    std::thread killer;
    if (r.kill_with)
      killer = std::thread([&] {
        stand_in = testing::announced_id(temp() / "ffmpeg.pid", std::chrono::seconds(60));
        if (stand_in) testing::watched_process(*stand_in).kill(*r.kill_with);
      });
    job_result result{};
    const std::string output = console_text(
        [&] { result = run("clip", site.url("/audio.m4s"), site.url("/video.m4s")); });
    if (killer.joinable()) killer.join();
    if (r.kill_with) {
      ASSERT_TRUE(stand_in) << "the stand-in ffmpeg never started";
    }
    EXPECT_EQ(result, job_result::failed);
    const auto line = output.find("\n正在混流中。。。\n混流失败（");
    ASSERT_NE(line, std::string::npos) << output;
    const std::string failure = output.substr(line);
    for (const auto& words : r.said) EXPECT_NE(failure.find(words), std::string::npos) << output;
    EXPECT_EQ(failure.find("未能运行"), std::string::npos) << output;
    EXPECT_TRUE(failure.ends_with("），已保留音视频文件：" +
                                  platform::utf8_from_path(temp() / "clip_temp.mp4") + " 和 " +
                                  platform::utf8_from_path(temp() / "clip_temp.mp3") + "\n"))
        << output;
    EXPECT_EQ(read_file(temp() / "clip_temp.mp4"), video_bytes());
    EXPECT_EQ(read_file(temp() / "clip_temp.mp3"), audio_bytes());
    EXPECT_FALSE(fs::exists(download() / "clip.mp4"));
    EXPECT_TRUE(partial_files().empty());
    fs::remove(temp() / "ffmpeg.pid");
  }
}

// Each finding of the joined-file check, through the job: the stand-in
// ffmpeg hands the job a joined file made beforehand. The failure line says
// it in Chinese, with the check's English words on the detail line below;
// the streams are kept and nothing takes the finished file's place.
TEST_F(Downloader, JoinedFileFaultsAreSaidInChineseWithTheEnglishAsDetail) {
  // Served streams three seconds long; the joined files are made from the
  // fixture's one-second streams, or from the three-second ones.
  const testing::media_streams served = testing::make_media(work / "served", 3);
  const fs::path made = work / "made";
  fs::create_directories(made);
  const auto join = [&](const std::string& name, const fs::path& video, const fs::path& audio,
                        std::vector<std::string> maps) {
    std::vector<std::string> arguments = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y",
                                          "-i", testing::host_path(video), "-i",
                                          testing::host_path(audio), "-c", "copy"};
    for (auto& map : maps) arguments.insert(arguments.end(), {"-map", map});
    arguments.insert(arguments.end(), {"-f", "mp4", testing::host_path(made / name)});
    const testing::run_result result = testing::run_and_capture(arguments);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return made / name;
  };
  const std::vector<std::string> both = {"0:v:0", "1:a:0"};
  const fs::path whole = join("whole.mp4", served.video, served.audio, both);
  std::ofstream(made / "empty.mp4", std::ios::binary).flush();
  const std::string whole_bytes = read_file(whole);
  std::ofstream(made / "cut.mp4", std::ios::binary) << whole_bytes.substr(0, whole_bytes.size() / 2);

  struct row {
    const char* name;
    fs::path joined;
    std::string reason, detail;
  };
  const std::vector<row> rows = {
      {"empty", made / "empty.mp4", "混流后的文件缺少索引，没有写完", "the joined file has no index"},
      {"cut in half", made / "cut.mp4", "混流后的文件不完整，在中途断了",
       "the joined file is cut short: a box runs past its end"},
      {"no audio track", join("video only.mp4", served.video, served.audio, {"0:v:0"}),
       "混流后的文件里没有音频轨", "the joined file has no audio track"},
      {"two video tracks",
       join("two videos.mp4", served.video, served.audio, {"0:v:0", "0:v:0", "1:a:0"}),
       "混流后的文件里有2条视频轨", "the joined file has 2 video tracks"},
      {"tracks shorter than the streams", join("short.mp4", media().video, media().audio, both),
       "视频轨只有1.0秒，应有3.0秒", "the video track is 1.0 s of 3.0 s"},
  };
  site.add({.path = "/audio.m4s", .body = read_file(served.audio)});
  site.add({.path = "/video.m4s", .body = read_file(served.video)});
  ffmpeg = given_join_program();
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    fs::create_directories(temp());
    // Removed first: mingw's copy_file does not overwrite.
    fs::remove(temp() / "given.part");
    fs::copy_file(r.joined, temp() / "given.part");
    job_result result{};
    const std::string output = console_text(
        [&] { result = run("clip", site.url("/audio.m4s"), site.url("/video.m4s")); });
    EXPECT_EQ(result, job_result::failed);
    EXPECT_TRUE(output.ends_with("\n正在混流中。。。\n混流失败（" + r.reason +
                                 "），已保留音视频文件：" +
                                 platform::utf8_from_path(temp() / "clip_temp.mp4") + " 和 " +
                                 platform::utf8_from_path(temp() / "clip_temp.mp3") +
                                 "\n  详情：" + r.detail + "\n"))
        << output;
    EXPECT_TRUE(fs::exists(temp() / "clip_temp.mp4") && fs::exists(temp() / "clip_temp.mp3"));
    EXPECT_FALSE(fs::exists(download() / "clip.mp4"));
    EXPECT_TRUE(partial_files().empty());
  }
  // The same stand-in with a whole join: the job finishes, so the rows above
  // failed for what they hand over, not for the stand-in.
  fs::remove(temp() / "given.part");
  fs::copy_file(whole, temp() / "given.part");
  const std::string output =
      console_text([&] { run("clip", site.url("/audio.m4s"), site.url("/video.m4s")); });
  EXPECT_NE(output.find("混流完成！！！"), std::string::npos) << output;
  EXPECT_EQ(read_file(download() / "clip.mp4"), whole_bytes);
}

// The bytes free are counted before a stream is written, and a disk that
// fills while it is written is met the same way: the video fails saying how
// much its stream needed, neither of its stream files is left to hold the
// space, and the next video is not blocked. The streams are asked at once:
// the one named is the one that does not fit in the order audio, video,
// whichever answered first.
TEST_F(Downloader, StreamThatCannotFitFailsSayingWhatItNeededAndLeavesNothing) {
  // More than any disk holds; only the headers are ever read.
  const std::uint64_t petabyte = 1'000'000'000'000'000;
  const testing::route huge_audio{.path = "/audio.m4s",
                                  .headers = {{"Content-Length", std::to_string(petabyte)}},
                                  .body = audio_bytes()};
  const testing::route huge_video{.path = "/video.m4s",
                                  .headers = {{"Content-Length", std::to_string(petabyte)}},
                                  .body = video_bytes()};
  const testing::route audio{.path = "/audio.m4s", .body = audio_bytes()};
  const testing::route video{.path = "/video.m4s", .body = video_bytes()};
  // A disk with room for the audio stream and 5000 bytes more.
  const job_disk filling_disk = testing::filling_disk(audio_bytes().size() + 5000);
  struct row {
    const char* name;
    testing::route audio, video;
    job_disk disk;
    std::string failing;  // the stream file named
    std::uint64_t needed;
    std::optional<std::uint64_t> free;  // as the disk said; unset: the real disk's
  };
  const std::vector<row> rows = {
      {"the audio stream announces a petabyte", huge_audio, video, {}, "clip_temp.mp3", petabyte,
       std::nullopt},
      {"the video stream announces a petabyte", audio, huge_video, {}, "clip_temp.mp4", petabyte,
       std::nullopt},
      {"the disk says 1000 bytes are free",
       audio,
       video,
       {.free_space = [](const fs::path&) { return std::optional<std::uintmax_t>(1000); }},
       "clip_temp.mp3",
       audio_bytes().size(),
       1000},
      {"the disk fills while the video stream is written", audio, video, filling_disk,
       "clip_temp.mp4", video_bytes().size(), std::nullopt},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    site.add(r.audio);
    site.add(r.video);
    disk = r.disk;
    std::optional<no_space_error> failed;
    console_text([&] {
      try {
        run("clip", site.url("/audio.m4s"), site.url("/video.m4s"));
      } catch (const no_space_error& error) {
        failed = error;
      }
    });
    ASSERT_TRUE(failed) << "no full disk";
    EXPECT_EQ(failed->path(), temp() / r.failing);
    EXPECT_EQ(failed->step(), file_error::operation::write_file);
    EXPECT_EQ(failed->code(), std::errc::no_space_on_device);
    EXPECT_EQ(failed->needed(), r.needed);
    if (r.free) {
      EXPECT_EQ(failed->free(), *r.free);
    }
    EXPECT_LT(failed->free(), failed->needed());
    EXPECT_EQ(names_in(temp()), std::vector<std::string>{});
    EXPECT_EQ(names_in(download()), std::vector<std::string>{});
  }
  disk = {};
  site.add(audio);
  site.add(video);
  expect_finished("clip", console_text([&] {
                    run("clip", site.url("/audio.m4s"), site.url("/video.m4s"));
                  }));
}

// What may stand at one of the job's names, planted there before the job.
enum class planted { link, pipe, folder };

// Whether it could be planted: Windows has no pipe in a folder, and Wine
// makes no symbolic link (it says it made one, and nothing is there).
bool plant(planted what, const fs::path& at, const fs::path& outside) {
  std::error_code ignored;
  switch (what) {
    case planted::link:
#ifdef _WIN32
      CreateSymbolicLinkW(at.c_str(), outside.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
#else
      fs::create_symlink(outside, at);
#endif
      return fs::is_symlink(fs::symlink_status(at, ignored));
    case planted::pipe:
#ifndef _WIN32
      return ::mkfifo(at.c_str(), 0600) == 0;
#endif
      return false;
    case planted::folder:
      return fs::create_directory(at);
  }
  return false;
}

// A link, a pipe or a folder at one of the job's names is never written
// through nor waited on: at a stream file it is refused at once, naming the
// file and what stands there; at the finished file a link or a pipe is
// replaced (never written through), a folder refused before anything is
// fetched; at the joined file's name of earlier versions it is left alone.
// Nothing outside the download folder changes.
TEST_F(Downloader, WhateverStandsAtOurNamesIsNeitherWrittenThroughNorWaitedOn) {
  struct row {
    const char* name;
    planted what;
    fs::path at;                      // relative to the download folder
    std::optional<std::error_code> refused;  // unset: the job finishes
  };
  const std::error_code link = platform::own_file_refusal::link;
#ifndef _WIN32
  const std::error_code not_a_file = platform::own_file_refusal::not_a_file;
#endif
  const std::error_code folder = std::make_error_code(std::errc::is_a_directory);
  const std::vector<row> rows = {
      {"link at the audio stream", planted::link, "temp/clip_temp.mp3", link},
      {"link at the video stream", planted::link, "temp/clip_temp.mp4", link},
      {"link at the finished file", planted::link, "clip.mp4", std::nullopt},
      {"link at the old joined name", planted::link, "clip.mp4.part", std::nullopt},
#ifndef _WIN32
      {"pipe at the audio stream", planted::pipe, "temp/clip_temp.mp3", not_a_file},
      {"pipe at the video stream", planted::pipe, "temp/clip_temp.mp4", not_a_file},
      {"pipe at the finished file", planted::pipe, "clip.mp4", std::nullopt},
      {"pipe at the old joined name", planted::pipe, "clip.mp4.part", std::nullopt},
#endif
      {"folder at the audio stream", planted::folder, "temp/clip_temp.mp3", folder},
      {"folder at the video stream", planted::folder, "temp/clip_temp.mp4", folder},
      {"folder at the finished file", planted::folder, "clip.mp4", folder},
      {"folder at the old joined name", planted::folder, "clip.mp4.part", std::nullopt},
  };
  add_streams();
  const fs::path outside = work / "outside.txt";
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove_all(download());
    fs::create_directories(temp());
    std::ofstream(outside) << "outside";
    const fs::path at = (download() / r.at).make_preferred();
    if (!plant(r.what, at, outside)) {
      std::printf("not planted, this system makes none: %s\n", r.name);
      continue;
    }
    const std::size_t hits = site.hits("/audio.m4s");
    std::optional<file_error> failed;
    job_result result{};
    const std::string output = console_text([&] {
      try {
        result = run("clip", site.url("/audio.m4s"), site.url("/video.m4s"));
      } catch (const file_error& error) {
        failed = error;
      }
    });
    EXPECT_EQ(read_file(outside), "outside");
    if (r.refused) {
      ASSERT_TRUE(failed) << output;
      EXPECT_EQ(failed->step(), file_error::operation::create_file);
      EXPECT_EQ(failed->path(), at);
      EXPECT_EQ(failed->code(), *r.refused) << failed->what();
      EXPECT_FALSE(fs::exists(download() / "clip.mp4") && r.at != "clip.mp4");
      if (r.at == "clip.mp4") {
        EXPECT_EQ(site.hits("/audio.m4s"), hits);  // before any fetch
      }
      continue;
    }
    ASSERT_FALSE(failed) << failed->what();
    EXPECT_EQ(result, job_result::finished) << output;
    EXPECT_EQ(testing::probe_stream_types(download() / "clip.mp4"),
              (std::vector<std::string>{"video", "audio"}));
    EXPECT_EQ(fs::symlink_status(download() / "clip.mp4").type(), fs::file_type::regular);
    if (r.at != "clip.mp4") {
      EXPECT_TRUE(fs::exists(fs::symlink_status(at)));  // left alone
    }
  }
}

// A folder made at the finished file's name while the job runs, after the
// check before the download, stops the job as one found before it does
// (Windows would call it a denied access), and nothing takes its place.
TEST_F(Downloader, FolderThatAppearsAtTheFinishedNameMidJoinIsSaidAsOneFoundBefore) {
  add_streams();
  fs::create_directories(temp());
  const testing::run_result joined = testing::run_and_capture(
      {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", testing::host_path(media().video),
       "-i", testing::host_path(media().audio), "-c", "copy", "-map", "0:v:0", "-map", "1:a:0",
       "-f", "mp4", testing::host_path(temp() / "given.part")});
  ASSERT_EQ(joined.exit_code, 0) << joined.err;
  const fs::path finished = download() / "clip.mp4";
  std::ofstream(temp() / "folder.at", std::ios::binary) << platform::utf8_from_path(finished);
  ffmpeg = given_join_program();
  std::optional<file_error> failed;
  const std::string output = console_text([&] {
    try {
      run("clip", site.url("/audio.m4s"), site.url("/video.m4s"));
    } catch (const file_error& error) {
      failed = error;
    }
  });
  ASSERT_TRUE(failed) << output;
  EXPECT_EQ(failed->step(), file_error::operation::create_file);
  EXPECT_EQ(failed->path(), finished);
  EXPECT_EQ(failed->code(), std::make_error_code(std::errc::is_a_directory)) << failed->what();
  EXPECT_TRUE(fs::is_directory(finished));
  EXPECT_TRUE(partial_files().empty());
  EXPECT_EQ(read_file(temp() / "clip_temp.mp4"), video_bytes());
  EXPECT_EQ(read_file(temp() / "clip_temp.mp3"), audio_bytes());
}

// A run killed mid-join leaves its joined file behind, and its ffmpeg may
// still be writing it: each run joins under a name of its own, made where
// nothing stood, whatever stands at the names it tries first.
TEST_F(Downloader, EachRunJoinsUnderANameOfItsOwn) {
  fs::create_directories(temp());
  stream_files first(folders, "clip");
  first.claim_joining();
  EXPECT_TRUE(is_joining_name(platform::utf8_from_path(first.joining.filename()), "clip"));
  EXPECT_EQ(fs::symlink_status(first.joining).type(), fs::file_type::regular);
  for (const planted what : {planted::folder, planted::pipe, planted::link}) {
    stream_files next(folders, "clip");
    const fs::path taken = next.joining;
    if (!plant(what, taken, first.joining)) continue;
    next.claim_joining();
    EXPECT_NE(next.joining, taken);
    EXPECT_NE(next.joining, first.joining);
    EXPECT_TRUE(next.output_argument.ends_with(platform::utf8_from_path(next.joining.filename())));
    EXPECT_EQ(fs::symlink_status(next.joining).type(), fs::file_type::regular);
    EXPECT_EQ(fs::file_size(next.joining), 0u);
    EXPECT_TRUE(fs::exists(fs::symlink_status(taken)));
  }
  // The first run's file was never taken for another's.
  stream_files same(folders, "clip");
  same.joining = first.joining;
  same.claim_joining();
  EXPECT_NE(same.joining, first.joining);
}

#ifndef _WIN32
// While alive, no file this process or its children write may grow past
// `bytes`: a write past it fails as on a full disk. Windows has no such
// limit.
class file_size_limit {
 public:
  explicit file_size_limit(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit small = old_;
    small.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &small);
  }
  ~file_size_limit() { setrlimit(RLIMIT_FSIZE, &old_); }
  file_size_limit(const file_size_limit&) = delete;
  file_size_limit& operator=(const file_size_limit&) = delete;

 private:
  rlimit old_{};
};

TEST_F(Downloader, WriteFailureEndsTheJobNamingTheFile) {
  add_streams();
  std::optional<file_error> failed;
  {
    const file_size_limit limit(4096);
    try {
      console_text([&] { run("clip", site.url("/audio.m4s"), site.url("/video.m4s")); });
    } catch (const file_error& error) {
      failed = error;
    }
  }
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->step(), file_error::operation::write_file);
  EXPECT_EQ(failed->path(), temp() / "clip_temp.mp3");
  EXPECT_FALSE(fs::exists(download() / "clip.mp4"));
}

// The disk fills while ffmpeg writes the joined file (both streams fit, the
// two together do not). ffmpeg may still end with status 0; the joined file
// is checked, found broken and removed, and the earlier file of that title
// is left as it was.
TEST_F(Downloader, DiskFillingDuringTheJoinKeepsTheEarlierFileAndTheStreams) {
  add_streams();
  fs::create_directories(download());
  const std::string earlier = std::string(200, 'e') + "earlier finished file";
  std::ofstream(download() / "clip.mp4") << earlier;
  job_result result{};
  std::string output;
  {
    const file_size_limit limit(std::max(audio_bytes().size(), video_bytes().size()) + 1024);
    output = console_text(
        [&] { result = run("clip", site.url("/audio.m4s"), site.url("/video.m4s")); });
  }
  EXPECT_EQ(result, job_result::failed);
  EXPECT_NE(output.find("\n正在混流中。。。\n混流失败（"), std::string::npos) << output;
  // What the check found is said in Chinese, its English words on the
  // detail line below.
  const std::string kept = "），已保留音视频文件：" + (temp() / "clip_temp.mp4").string() + " 和 " +
                           (temp() / "clip_temp.mp3").string() + "\n  详情：the joined file ";
  const auto reason_start = output.find("混流失败（") + std::string("混流失败（").size();
  const auto reason_end = output.find(kept);
  ASSERT_NE(reason_end, std::string::npos) << output;
  const std::string reason = output.substr(reason_start, reason_end - reason_start);
  EXPECT_TRUE(reason.starts_with("混流后的文件")) << reason;
  EXPECT_TRUE(std::none_of(reason.begin(), reason.end(), [](char c) { return std::isalpha(c); }))
      << reason;
  EXPECT_TRUE(output.ends_with("\n")) << output;
  EXPECT_EQ(output.find("混流完成"), std::string::npos);
  EXPECT_EQ(output.find("下载完成"), std::string::npos);
  EXPECT_TRUE(read_file(download() / "clip.mp4") == earlier) << "the earlier file changed";
  EXPECT_TRUE(fs::exists(temp() / "clip_temp.mp3") &&
              read_file(temp() / "clip_temp.mp3") == audio_bytes());
  EXPECT_TRUE(fs::exists(temp() / "clip_temp.mp4") &&
              read_file(temp() / "clip_temp.mp4") == video_bytes());
  EXPECT_EQ(partial_files(), std::vector<std::string>{});
}

// The disk fills while ffmpeg writes the joined file: a small file system of
// its own (a tmpfs in a mount namespace, in a child process, as root) holds
// both streams but not their join. The failure line says the disk is full
// and names the download folder, not what the cut file lacks.
TEST_F(Downloader, JoinThatRunsOutOfSpaceSaysTheDiskIsFullNamingTheFolder) {
  add_streams();
  fs::create_directories(download());
  const std::string audio = site.url("/audio.m4s"), video = site.url("/video.m4s");
  const std::uintmax_t page = 4096;
  const auto pages = [&](std::uintmax_t bytes) { return (bytes + page - 1) / page * page; };
  // Room for both streams and two pages more: far less than the join.
  const std::uintmax_t room = pages(audio_bytes().size()) + pages(video_bytes().size()) + 2 * page;
  const fs::path said = work / "console.txt";
  const std::string options = "size=" + std::to_string(room);
  const job_settings settings = job();
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", download().c_str(), "tmpfs", 0, options.c_str()) != 0)
      ::_exit(77);
    std::FILE* file = std::fopen(said.c_str(), "wb");
    if (!file) ::_exit(1);
    int status = 3;
    {
      console out(file);
      try {
        status = downloader("clip", audio, video, settings, out) == job_result::failed ? 0 : 2;
      } catch (...) {
        status = 4;
      }
    }
    std::fclose(file);
    ::_exit(status);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here (needs root)";
  const std::string output = read_file(said);
  ASSERT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_NE(output.find("\n正在混流中。。。\n混流失败（磁盘已满，" + download().string() +
                        " 所在的磁盘放不下混流后的文件，请腾出空间后再试），已保留音视频文件："),
            std::string::npos)
      << output;
  // The namespace ended with the child: what it wrote was on its tmpfs only.
  EXPECT_FALSE(fs::exists(download() / "clip.mp4"));
}

// A temp folder that is a link to a folder elsewhere (another disk): the
// finished file still lands in the download folder, and nothing is left
// beside the link's target.
TEST_F(Downloader, TempFolderLinkedElsewhereStillGivesTheFileInTheDownloadFolder) {
  add_streams();
  const fs::path elsewhere = work / "other disk" / "kavrel temp";
  fs::create_directories(elsewhere);
  fs::create_directories(download());
  fs::create_directory_symlink(elsewhere, temp());
  const std::string output =
      console_text([&] { run("clip", site.url("/audio.m4s"), site.url("/video.m4s")); });
  expect_finished("clip", output);
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(work))
    if (!entry.is_directory() && !entry.is_symlink()) files.push_back(entry.path());
  EXPECT_EQ(files, std::vector<fs::path>{download() / "clip.mp4"});
}
#endif

}  // namespace
}  // namespace kavrel
