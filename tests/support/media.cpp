/*
 * Makes small real video and audio files with ffmpeg, lists a file's stream types with ffprobe and
 * reads files back whole. Both tools run through run_checked, which turns a nonzero exit into an
 * exception, so a caller that gets a value back knows that the tool succeeded.
 */
#include "support/media.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kavrel::testing {
namespace {

std::string describe(const std::vector<std::string>& argv, const run_result& r) {
  std::string s = argv.front() + " exited with " + std::to_string(r.exit_code);
  if (!r.err.empty()) s += ": " + r.err;
  return s;
}

run_result run_checked(const std::vector<std::string>& argv) {
  run_result r = run_and_capture(argv);
  if (r.exit_code != 0) throw std::runtime_error(describe(argv, r));
  return r;
}

}  // namespace

media_streams make_media(const std::filesystem::path& dir, int seconds) {
  std::filesystem::create_directories(dir);
  const media_streams m{dir / "video.mp4", dir / "audio.m4a"};
  const std::string length = std::to_string(seconds);
  // The tool's stdin is /dev/null, so nobody could answer a question about overwriting: -y
  // replaces a file left in `dir` by an earlier call.
  run_checked({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
               "-i", "testsrc=size=160x120:rate=10:duration=" + length, "-c:v", "mpeg4", "-an",
               host_path(m.video)});
  run_checked({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
               "-i", "sine=frequency=440:sample_rate=44100:duration=" + length, "-c:a", "aac",
               "-vn", host_path(m.audio)});
  return m;
}

std::vector<std::string> probe_stream_types(const std::filesystem::path& file) {
  const run_result r = run_checked({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type",
                                    "-of", "csv=p=0", host_path(file)});
  std::vector<std::string> types;
  std::istringstream lines(r.out);
  // A line such as "video,\r" becomes "video": a trailing separator or carriage return would spoil
  // comparisons with plain names. Lines left empty are dropped.
  for (std::string line; std::getline(lines, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == ',')) {
      line.pop_back();
    }
    if (!line.empty()) types.push_back(line);
  }
  return types;
}

std::string read_file(const std::filesystem::path& file) {
  // Binary mode keeps Windows from translating line endings, so media bytes come back unchanged.
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

}  // namespace kavrel::testing
