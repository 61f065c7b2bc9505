#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kavrel::testing {

struct media_streams {
  std::filesystem::path video;
  std::filesystem::path audio;
};

// Makes a video-only MP4 (testsrc 160x120, 10 fps, mpeg4) and an audio-only M4A (sine, aac),
// each `seconds` long, in `dir` (created if missing), with the real ffmpeg. Throws
// std::runtime_error carrying ffmpeg's messages if it fails.
media_streams make_media(const std::filesystem::path& dir, int seconds = 1);

// Codec types of the streams in `file` as ffprobe reports them, e.g. {"video", "audio"}.
// Throws std::runtime_error if ffprobe fails (for instance on a file that is not media).
std::vector<std::string> probe_stream_types(const std::filesystem::path& file);

// Throws std::runtime_error if the file cannot be read.
std::string read_file(const std::filesystem::path& file);

struct run_result {
  int exit_code = 0;  // 128 + signal number if the program was killed
  std::string out;    // everything it wrote to stdout
  std::string err;    // everything it wrote to stderr
};

// Runs argv[0] (looked up in PATH) with these arguments and no shell, stdin from /dev/null.
// Throws std::runtime_error only if it cannot be started; a failing exit is in the result.
// On Windows (under Wine) the program is a Linux program, run by the Linux side for the test
// (tests/windows/host_runner.sh): a Windows program cannot wait for a Linux one itself.
run_result run_and_capture(const std::vector<std::string>& argv);

// `file` as the programs that run_and_capture starts name it: the same path on Linux, the Linux
// path of a Windows one under Wine.
std::string host_path(const std::filesystem::path& file);

}  // namespace kavrel::testing
