/*
 * Gives each test a folder of its own, a captured console and a site to download from, and builds
 * the settings of a job from them. SetUp and TearDown make and remove what belongs to one test,
 * while the media made with ffmpeg are shared by the whole program. Tests add pages and streams to
 * the site, run a command through console_text and compare the text with lines worked out here.
 */
#include "support/job_fixture.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cinttypes>
#include <memory>
#include <random>

#include "platform/own_files.h"
#include "platform/platform.h"
#include "site/header_sets.h"
#include "support/video_pages.h"

namespace kavrel::testing {

namespace {

int process_id() {
#ifdef _WIN32
  return ::_getpid();
#else
  return ::getpid();
#endif
}

// The process id and a random number keep test programs that run side by side out of each other's
// folders.
std::filesystem::path fresh_folder(const std::string& stem) {
  std::random_device random;
  const auto folder = std::filesystem::temp_directory_path() /
                      (stem + std::to_string(process_id()) + "-" + std::to_string(random()));
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace

// Copies of the returned disk share one count. It adds up the bytes handed over, not the file's
// size, so writing the same place twice uses room twice.
job_disk filling_disk(std::size_t room) {
  auto written = std::make_shared<std::size_t>(0);
  return job_disk{
      .write = [written, room](std::FILE* file, std::uint64_t offset, std::string_view bytes) {
        // With room for 10 bytes and 8 written, 3 more are refused whole and leave the count at 8,
        // while 2 still fit.
        if (*written + bytes.size() > room) {
          errno = ENOSPC;
          return false;
        }
        *written += bytes.size();
        return platform::write_at(file, offset, bytes);
      }};
}

void job_fixture::SetUp() {
  work = fresh_folder("kavrel-test-");
  folders.download = work / "Sorvane";
  // Without ffmpeg the path stays empty and the set-up goes on.
  ffmpeg = platform::find_program("ffmpeg").value_or(std::filesystem::path());
  screen_.emplace();  // beside the folder: what the tests look for there stays theirs
  out_.emplace(screen_->get(), mode_for(screen_->get()));
}

void job_fixture::TearDown() {
  // The console writes to the file that `screen_` holds, so it has to go first.
  out_.reset();
  screen_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(work, ignored);
}

job_settings job_fixture::job() const {
  job_settings settings{folders, limits, download_headers(site.origin())};
  settings.ffmpeg = ffmpeg;
  settings.disk = disk;
  return settings;
}

const media_streams& job_fixture::media() {
  // Made once per program and removed when it ends, whatever the tests found:
  // the folder is owned before ffmpeg writes into it, so a failed make_media
  // takes it away too.
  struct owned_folder {
    std::filesystem::path path;
    ~owned_folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  struct owned_media {
    // Must stay above `streams`: members are initialized in the order they are declared, and
    // make_media needs the path.
    owned_folder folder{fresh_folder("kavrel-media-")};
    media_streams streams = make_media(folder.path, 1);
  };
  // If making the media throws, the next call tries again.
  static const owned_media made;
  return made.streams;
}

std::string job_fixture::video_page(const std::string& title_html, const std::string& audio_url,
                                    const std::string& video_url) {
  return testing::video_page(title_html, audio_url, video_url);
}

void job_fixture::add_video_page(const std::string& number, const std::string& title_html,
                                 const std::string& audio_url, const std::string& video_url) {
  site.add({.path = "/video/av" + number, .body = video_page(title_html, audio_url, video_url)});
}

void job_fixture::add_streams() {
  site.add({.path = "/audio.m4s", .body = read_file(media().audio)});
  site.add({.path = "/video.m4s", .body = read_file(media().video)});
}

std::string job_fixture::console_text(const std::function<void()>& command) {
  // What reached the file before belongs to no command; what the console
  // still holds is written during this one, as it would be on a screen.
  screen_->skip();
  try {
    command();
  } catch (...) {
    // Pushes out and passes over what the failed command printed, so that it cannot turn up in the
    // next one's text.
    out_->flush();
    screen_->skip();
    throw;
  }
  out_->flush();
  return screen_->take();
}

std::string job_fixture::expected_stream_lines(const std::string& base, const std::string& type,
                                               std::uint64_t size) {
  char text[128];
  std::snprintf(text, sizeof text, "文件大小 ：%0.2f MB\n", size / 1024.0 / 1024.0);
  std::string lines = base + "." + type + text;
  // One progress line for each 1024 bytes, the last step cut to the size. For 2560 bytes the steps
  // are 1024, 2048 and 2560, with 20, 40 and 50 marks and 40.00%, 80.00% and 100.00%. A size of 0
  // skips the loop, and with it the division.
  for (std::uint64_t received = 0; received < size;) {
    received = std::min<std::uint64_t>(received + 1024, size);
    std::snprintf(text, sizeof text, "\r[下载进度]:%s%.2f%%",
                  std::string(received * 50 / size, '>').c_str(),
                  static_cast<double>(received) / static_cast<double>(size) * 100);
    lines += text;
  }
  return lines;
}

}  // namespace kavrel::testing
