#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "job/console.h"
#include "job/settings.h"
#include "support/media.h"
#include "support/stand_in_site.h"
#include "support/test_limits.h"
#include "support/written_file.h"

namespace kavrel::testing {

// A disk that takes `room` bytes in all, written where they belong, and then
// fails every write as a full disk does (ENOSPC). Each value made is a disk
// of its own.
job_disk filling_disk(std::size_t room);

// A fresh folder (downloads land in its Sorvane folder), a stand-in site,
// the settings of a job that point there, a console made as the program's
// main makes its own but over a file of the test's, and real media streams
// made once per program. The working directory is left as it is.
class job_fixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  static const media_streams& media();

  // A video page with the given title span (may be empty) and stream
  // addresses (empty: left out).
  static std::string video_page(const std::string& title_html, const std::string& audio_url,
                                const std::string& video_url);
  // Serves such a page at /video/av<number>.
  void add_video_page(const std::string& number, const std::string& title_html,
                      const std::string& audio_url, const std::string& video_url);
  // Serves the two media streams at /audio.m4s and /video.m4s.
  void add_streams();

  // The test's console, for the commands and jobs it runs.
  console& out() { return *out_; }
  // What the test's console wrote while `command` ran.
  std::string console_text(const std::function<void()>& command);

  // The exact console lines of one stream: size line and progress updates.
  static std::string expected_stream_lines(const std::string& base, const std::string& type,
                                           std::uint64_t size);

  // The settings of a job in this test: its folders, limits, the download
  // headers of the stand-in site and `ffmpeg`.
  job_settings job() const;
  std::filesystem::path download() const { return folders.download; }
  std::filesystem::path temp() const { return folders.temp(); }

  stand_in_site site;
  std::filesystem::path work;
  job_folders folders;
  transfer_limits limits = test_limits;
  // The ffmpeg the jobs run: the one on the search path, unless a test puts
  // a stand-in here.
  std::filesystem::path ffmpeg;
  job_disk disk;  // the system's own unless a test sets its own

 private:
  std::optional<written_file> screen_;
  std::optional<console> out_;
};

}  // namespace kavrel::testing
