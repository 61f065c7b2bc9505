#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "support/media.h"
#include "support/stand_in_site.h"

namespace kavrel::testing {

// A fresh working folder (downloads land in ./Sorvane), a stand-in site that
// the site origin points at, and real media streams made once per program.
class job_fixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  static const media_streams& media();

  // Serves a video page at /video/av<number> with the given title span (may
  // be empty) and stream addresses (empty: left out).
  void add_video_page(const std::string& number, const std::string& title_html,
                      const std::string& audio_url, const std::string& video_url);
  // Serves the two media streams at /audio.m4s and /video.m4s.
  void add_streams();

  // What a command wrote to standard output while running.
  std::string capture_output(const std::function<void()>& command);

  // The exact console lines of one stream: size line and progress updates.
  static std::string expected_stream_lines(const std::string& base, const std::string& type,
                                           std::uint64_t size);

  stand_in_site site;
  std::filesystem::path work;

 private:
  std::filesystem::path previous_;
};

}  // namespace kavrel::testing
