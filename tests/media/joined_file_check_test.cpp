/*
 * Makes real MP4 files with ffmpeg, damages some of them, and checks both the verdict on a joined
 * file and the box reader beneath it. The suite builds one set of streams, whole and fragmented,
 * and its tests join them in different ways inside the same folder. joined_file_fault is compared
 * by its exact wording, while read_mp4_facts is asked for track lengths, for the bytes it touches
 * and for the fault it names. The last test needs no ffmpeg: it builds its boxes by hand in
 * memory.
 */
#include "media/joined_file_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "media/byte_source.h"
#include "media/mp4_boxes.h"
#include "support/media.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;
using testing::host_path;
using testing::read_file;

// The temporary stream closes at the end of the statement, so the file is complete before the next
// reader opens it. Binary mode keeps newline bytes as they are, which box sizes and offsets depend
// on.
void write_file(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

// Runs ffmpeg without console input and lets it overwrite its output. A failure throws with
// ffmpeg's own message, so a test stops there and does not go on to judge a file that was not
// made.
void run_ffmpeg(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"ffmpeg", "-nostdin", "-loglevel", "error", "-y"});
  const testing::run_result result = testing::run_and_capture(arguments);
  if (result.exit_code != 0) throw std::runtime_error("ffmpeg failed: " + result.err);
}

// The stream files of a four-second video, as the site serves them (whole
// files, and fragmented ones), and files joined from them as the job joins.
struct joined_media {
  fs::path folder;
  fs::path video, audio, short_audio, fragmented_video, fragmented_audio;

  // Copies the chosen tracks without encoding them again, so the joined tracks keep the lengths of
  // their streams. The default maps take the first video track of the first input and the first
  // audio track of the second; other lists drop a track or repeat one.
  fs::path join(const std::string& name, const fs::path& video_stream, const fs::path& audio_stream,
                std::vector<std::string> maps = {"0:v:0", "1:a:0"}) {
    std::vector<std::string> arguments = {
        "-i", host_path(video_stream), "-i", host_path(audio_stream), "-c", "copy"};
    // ffmpeg makes one output track for each -map, so naming "0:v:0" twice gives a file with two
    // video tracks.
    for (const auto& map : maps) arguments.insert(arguments.end(), {"-map", map});
    const fs::path joined = folder / name;
    // The format is named because the joined files end in ".part", from which ffmpeg cannot tell
    // what to write.
    arguments.insert(arguments.end(), {"-f", "mp4", host_path(joined)});
    run_ffmpeg(arguments);
    return joined;
  }
};

fs::path fresh_folder() {
  std::random_device random;
  const fs::path folder = fs::temp_directory_path() / ("kavrel-joined-" + std::to_string(random()));
  fs::create_directories(folder);
  return folder;
}

// The top-level boxes of `bytes`: type, offset and size; the files here have
// only 32-bit box sizes.
struct top_box {
  std::string type;
  std::size_t offset, size;
};

// Walks from header to header by the sizes they state, without looking inside a box. A last box
// that claims more than the file holds is still listed, with the size it claims.
std::vector<top_box> top_level_boxes(const std::string& bytes) {
  std::vector<top_box> boxes;
  for (std::size_t at = 0; at + 8 <= bytes.size();) {
    // The size is big-endian: 00 00 01 08 is 264. Each byte goes through unsigned char because a
    // plain char may be signed, and a byte of 0x80 or more would then spread ones over the higher
    // bits.
    const auto size = static_cast<std::size_t>(static_cast<unsigned char>(bytes[at]) << 24 |
                                               static_cast<unsigned char>(bytes[at + 1]) << 16 |
                                               static_cast<unsigned char>(bytes[at + 2]) << 8 |
                                               static_cast<unsigned char>(bytes[at + 3]));
    // A box cannot be smaller than its own 8-byte header, and a size of 0 would keep the loop at
    // the same place for ever.
    if (size < 8) break;
    boxes.push_back({bytes.substr(at + 4, 4), at, size});
    at += size;
  }
  return boxes;
}

// Counts from 0: the decrement runs only when the type matches, so with nth = 2 two matches are
// passed over and the third is returned. The offset is that of the size field; the type follows at
// +4 and the contents at +8.
std::size_t top_level_box(const std::string& bytes, const char* type, std::size_t nth = 0) {
  for (const auto& box : top_level_boxes(bytes))
    if (box.type == type && nth-- == 0) return box.offset;
  throw std::runtime_error(std::string("no box ") + type);
}

// A stream file as its download wrote it: every byte, and no more.
joined_stream written_whole(const fs::path& file) {
  // The length is read from the disk at this moment, so the file has to exist already. No gap is
  // recorded, which leaves the record and the file in agreement.
  return {file, stream_written{.length = fs::file_size(file)}};
}

// The streams are costly to make, so they are made once and shared by the suite's tests. The tests
// write their own files beside them under other names and leave the streams themselves unchanged.
class JoinedFileCheck : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    media_ = new joined_media();
    media_->folder = fresh_folder();
    joined_media& m = *media_;
    const testing::media_streams whole = testing::make_media(m.folder / "whole", 4);
    const testing::media_streams brief = testing::make_media(m.folder / "brief", 1);
    m.video = whole.video;
    m.audio = whole.audio;
    m.short_audio = brief.audio;
    m.fragmented_video = m.folder / "fragmented_video.m4s";
    m.fragmented_audio = m.folder / "fragmented_audio.m4s";
    // empty_moov leaves the samples out of the index, so only the fragments describe them. A
    // fragment lasts about a second (the duration is in microseconds), which gives the four-second
    // video the third fragment that a later test damages. The samples are copied, so both forms
    // should have the same length.
    for (const auto& [from, to] :
         {std::pair{m.video, m.fragmented_video}, std::pair{m.audio, m.fragmented_audio}})
      run_ffmpeg({"-i", host_path(from), "-c", "copy", "-movflags",
                  "+frag_keyframe+empty_moov+default_base_moof", "-frag_duration", "1000000", "-f",
                  "mp4", host_path(to)});
  }

  static void TearDownTestSuite() {
    // The error code overload keeps a file that cannot be removed from throwing out of the
    // teardown.
    std::error_code ignored;
    fs::remove_all(media_->folder, ignored);
    delete media_;
  }

  static joined_media* media_;
};

joined_media* JoinedFileCheck::media_ = nullptr;

// Each row pairs a joined file with the two streams it came from and gives the exact reason
// expected, or none when the file should pass. The broken files are derived from one good join, so
// each differs from it in a known way.
TEST_F(JoinedFileCheck, GivesTheVerdictAndTheReasonForEachKindOfJoinedFile) {
  joined_media& m = *media_;
  const fs::path good = m.join("good.part", m.video, m.audio);
  const std::string good_bytes = read_file(good);

  const fs::path no_index = m.folder / "no_index.part";
  std::string renamed = good_bytes;
  // The type sits 4 bytes after the size. "free" is as long as "moov", so no offset moves and
  // every box still fits: the only thing lost is the index.
  renamed.replace(top_level_box(good_bytes, "moov") + 4, 4, "free");
  write_file(no_index, renamed);

  // Cut in the middle of the media data, as when the disk filled.
  const fs::path cut = m.folder / "cut.part";
  // Keeps the 8-byte header of the media data and 4992 bytes after it, while the header still
  // states the full size. ffmpeg puts the index after the media data unless told otherwise, so the
  // cut removes that too; the row expects the cut to be named, not the missing index.
  write_file(cut, good_bytes.substr(0, top_level_box(good_bytes, "mdat") + 5000));

  // A stretch of zeros over the header of the third fragment of the video
  // stream, as a range never written leaves: read as a box of size 0, the
  // stream would end there, seconds short, and so would its join.
  const std::string fragmented_bytes = read_file(m.fragmented_video);
  std::string zeroed = fragmented_bytes;
  const std::size_t header = top_level_box(fragmented_bytes, "moof", 2);
  // The zeros run from 2048 bytes before the header to 2048 bytes after its start, so they cover
  // the end of the preceding box as well. They replace as many bytes as they add, so the file's
  // length still matches what was written and cannot give the damage away.
  zeroed.replace(header - 2048, 4096, std::string(4096, '\0'));
  const fs::path zeroed_video = m.folder / "zeroed_video.m4s";
  write_file(zeroed_video, zeroed);

  struct row {
    const char* name;
    fs::path joined;
    joined_stream video_stream, audio_stream;
    std::optional<std::string> fault;
  };
  // The length agrees with the file, so the recorded gap is the only thing that can be reported.
  const auto gap_at = [](const fs::path& file, std::uint64_t offset) {
    return joined_stream{file, stream_written{.length = fs::file_size(file), .first_gap = offset}};
  };
  const auto written_as = [](const fs::path& file, std::uint64_t length) {
    return joined_stream{file, stream_written{.length = length}};
  };
  // A stream given as a path alone carries no record of its download, so those rows test the
  // joined file against the stream's own boxes. The rows built with written_whole, gap_at,
  // written_as or an explicit stream_written also test the stream file against that record. The
  // calls to join run while the table is being built, so their files exist before the loop starts.
  const std::vector<row> rows = {
      {"good", good, {m.video}, {m.audio}, std::nullopt},
      {"good, as written", good, written_whole(m.video), written_whole(m.audio), std::nullopt},
      {"zeros over a fragment's header of the video stream",
       m.join("zeroed.part", zeroed_video, m.fragmented_audio), written_whole(zeroed_video),
       written_whole(m.fragmented_audio), "the video stream file holds zeros where a box begins"},
      // Zeros within the media data leave every box whole: only the
      // download knows those bytes never came.
      {"a byte of the audio never written", good, written_whole(m.video),
       gap_at(m.audio, 1000), "the audio stream's byte 1000 of " +
                                  std::to_string(fs::file_size(m.audio)) + " never arrived"},
      {"a video stream file shorter than written", good, written_as(m.video, 1u << 20),
       written_whole(m.audio),
       "the video stream file holds " + std::to_string(fs::file_size(m.video)) +
           " bytes where 1048576 were written"},
      {"a stream file gone since it was written", good, written_whole(m.video),
       {m.folder / "gone.m4a", stream_written{.length = 5}},
       "the audio stream file holds 0 bytes where 5 were written"},
      {"index missing", no_index, {m.video}, {m.audio}, "the joined file has no index"},
      {"cut in the media data", cut, {m.video}, {m.audio},
       "the joined file is cut short: a box runs past its end"},
      {"empty", m.folder / "empty.part", {m.video}, {m.audio}, "the joined file has no index"},
      {"audio track missing", m.join("video_only.part", m.video, m.audio, {"0:v:0"}), {m.video},
       {m.audio}, "the joined file has no audio track"},
      {"two video tracks", m.join("two_videos.part", m.video, m.audio, {"0:v:0", "0:v:0", "1:a:0"}),
       {m.video}, {m.audio}, "the joined file has 2 video tracks"},
      {"audio much shorter than its stream", m.join("short.part", m.video, m.short_audio),
       {m.video}, {m.audio}, "the audio track is 1.0 s of 4.0 s"},
      {"fragmented streams", m.join("fragmented.part", m.fragmented_video, m.fragmented_audio),
       written_whole(m.fragmented_video), written_whole(m.fragmented_audio), std::nullopt},
      {"audio much shorter than its fragmented stream",
       m.join("fragmented_short.part", m.fragmented_video, m.short_audio), {m.fragmented_video},
       {m.fragmented_audio}, "the audio track is 1.0 s of 4.0 s"},
      {"video much shorter than its fragmented stream",
       m.join("video_short.part", m.folder / "brief" / "video.mp4", m.fragmented_audio),
       {m.fragmented_video}, {m.fragmented_audio}, "the video track is 1.0 s of 4.0 s"},
      // A stream that is not an MP4 cannot say how long it is: the joined
      // file is still checked for its index and its tracks.
      {"stream of another format", good, {m.folder / "missing.mp4"}, {m.folder / "missing.m4a"},
       std::nullopt},
      {"no joined file", m.folder / "missing.part", {m.video}, {m.audio},
       "the joined file cannot be read"},
  };
  // The table holds only the path, so the file can be written after it, but it has to exist before
  // the loop: a joined file that is not there gives "cannot be read" and not "has no index".
  write_file(m.folder / "empty.part", "");
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto fault = joined_file_fault(r.joined, r.video_stream, r.audio_stream);
    // Comparing optionals makes a row fail on a missing fault, on an unexpected one and on the
    // right verdict with the wrong reason.
    EXPECT_EQ(fault ? std::optional(fault->detail()) : std::nullopt, r.fault);
  }
}

// Reads what a stream file's index and fragments say, whole or fragmented:
// the same lengths either way.
TEST_F(JoinedFileCheck, ReadsTheLengthOfWholeAndFragmentedStreamsAlike) {
  joined_media& m = *media_;
  for (const auto& [whole, fragmented, kind] :
       {std::tuple{m.video, m.fragmented_video, stream_kind::video},
        std::tuple{m.audio, m.fragmented_audio, stream_kind::audio}}) {
    file_source whole_source(whole), fragmented_source(fragmented);
    const mp4_facts a = read_mp4_facts(whole_source);
    const mp4_facts b = read_mp4_facts(fragmented_source);
    // These two stop the test at once, since the lines below index the first track.
    ASSERT_EQ(a.tracks.size(), 1u);
    ASSERT_EQ(b.tracks.size(), 1u);
    EXPECT_EQ(a.tracks[0].kind, kind);
    EXPECT_EQ(b.tracks[0].kind, kind);
    EXPECT_FALSE(a.tracks[0].fragmented);
    EXPECT_TRUE(b.tracks[0].fragmented);
    EXPECT_EQ(b.tracks[0].header_duration, 0u);  // only the fragments tell
    // A track ends on a whole frame or packet and not exactly at four seconds, hence the
    // tolerance.
    EXPECT_NEAR(*a.tracks[0].seconds(), 4.0, 0.05);
    EXPECT_NEAR(*b.tracks[0].seconds(), *a.tracks[0].seconds(), 0.05);
  }
}

// A source that notes every byte it hands out.
class recording_source : public memory_source {
 public:
  explicit recording_source(std::string_view bytes) : memory_source(bytes) {}
  bool read(std::uint64_t offset, std::span<std::uint8_t> into) override {
    // Noted as a half-open range and before the read is tried, so a read that fails is on record
    // too.
    reads.emplace_back(offset, offset + into.size());
    return memory_source::read(offset, into);
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reads;
};

TEST_F(JoinedFileCheck, NeverReadsTheMediaData) {
  joined_media& m = *media_;
  for (const fs::path& file : {m.join("read.part", m.video, m.audio), m.fragmented_audio}) {
    const std::string bytes = read_file(file);
    recording_source source(bytes);
    const mp4_facts facts = read_mp4_facts(source);
    EXPECT_EQ(facts.fault, mp4_fault::none);
    std::uint64_t total = 0;
    for (const auto& [begin, end] : source.reads) total += end - begin;
    for (const auto& box : top_level_boxes(bytes)) {
      if (box.type != "mdat") continue;
      // Two half-open ranges overlap when each begins before the other ends. The 8 bytes of the
      // header are allowed: for a box at 1000 of size 500, a read of 1000-1008 passes and one of
      // 1000-1016 fails.
      for (const auto& [begin, end] : source.reads)
        EXPECT_FALSE(begin < box.offset + box.size && end > box.offset + 8)
            << "read " << begin << "-" << end << " in the media data at " << box.offset;
    }
    // Bytes read twice count twice, so this also catches a reader that keeps going back over the
    // index. For a file of 2,000,000 bytes the total has to stay below 100,000.
    EXPECT_LT(total, bytes.size() / 20);
  }
}

// Box sizes a broken or hostile file may hold.
TEST(Mp4Boxes, RefusesBoxesThatDoNotFit) {
  // Puts the size, header included, in front as four big-endian bytes: box("free", "") is 00 00 00
  // 08 and then the type. Nested calls build from the inside out, so every outer size covers what
  // it holds.
  const auto box = [](const std::string& type, const std::string& contents) {
    const std::uint32_t size = static_cast<std::uint32_t>(8 + contents.size());
    std::string bytes = {static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                         static_cast<char>(size >> 8), static_cast<char>(size)};
    return bytes + type + contents;
  };
  struct row {
    const char* name;
    std::string bytes;
    mp4_fault fault;
    // Checked for faulty files as well: an index met before the fault, or holding it, still counts
    // as found.
    bool has_index;
  };
  // A 32-bit size of 1 says that the real size follows the type as 64 bits. The length 16 is given
  // because the literal starts with zero bytes, at which a plain C string would end.
  const std::string huge_64_bit = std::string("\0\0\0\1mdat\x7f\xff\xff\xff\xff\xff\xff\xff", 16);
  // At the top level a size of 0 with a real type means "to the end of the file"; inside another
  // box it is malformed, and with a type of zeros too it is a zeroed box. The track claims 0x20 =
  // 32 bytes where its index has 8. The media header holds 24 bytes, enough for version 0 but not
  // for the wider fields of version 1. The run claims 4294967295 samples of 4 bytes each and holds
  // none.
  const std::vector<row> rows = {
      {"nothing", "", mp4_fault::none, false},
      {"an index alone", box("moov", ""), mp4_fault::none, true},
      {"index to the end of the file", std::string("\0\0\0\0moov", 8) + box("free", ""),
       mp4_fault::none, true},
      {"media data to the end of the file, as a recorder leaves it",
       box("moov", "") + std::string("\0\0\0\0mdat", 8) + std::string(100, '\x55'),
       mp4_fault::none, true},
      // A stretch of zeros where a box begins, at the top and within a
      // fragment: read as "to the end", it would hide every box after it.
      {"a header of zeros between boxes",
       box("moov", "") + std::string(64, '\0') + box("moof", ""), mp4_fault::zeroed_box, true},
      {"a header of zeros within a fragment",
       box("moof", box("traf", std::string(16, '\0'))) + box("mdat", ""), mp4_fault::zeroed_box,
       false},
      {"a box of size 0 within another", box("moof", std::string("\0\0\0\0traf", 8)),
       mp4_fault::malformed, false},
      {"a 64-bit size far past the end", huge_64_bit, mp4_fault::cut_short, false},
      {"a size smaller than its header", std::string("\0\0\0\4moov", 8), mp4_fault::malformed,
       false},
      {"a few bytes after the last box", box("free", "") + "abc", mp4_fault::cut_short, false},
      {"a track running past its index",
       box("moov", std::string("\0\0\0\x20trak", 8)) + std::string(8, '\0'), mp4_fault::malformed,
       true},
      {"a media header too small for its version",
       box("moov", box("trak", box("mdia", box("mdhd", std::string("\1\0\0\0", 4) +
                                                           std::string(20, '\0'))))),
       mp4_fault::malformed, true},
      {"a run with more samples than its box holds",
       box("moof", box("traf", box("tfhd", std::string("\0\0\0\0\0\0\0\1", 8)) +
                                   box("trun", std::string("\0\0\1\0\xff\xff\xff\xff", 8)))),
       mp4_fault::malformed, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    memory_source source(r.bytes);
    const mp4_facts facts = read_mp4_facts(source);
    EXPECT_EQ(facts.fault, r.fault);
    EXPECT_EQ(facts.has_index, r.has_index);
  }

  // Millions of empty boxes: stopped at the limit, long before the end.
  const std::string many(8 * (max_mp4_boxes + 10), '\0');
  std::string boxes = many;
  for (std::size_t at = 0; at < boxes.size(); at += 8) boxes.replace(at, 8, box("free", ""));
  memory_source source(boxes);
  EXPECT_EQ(read_mp4_facts(source).fault, mp4_fault::too_many_boxes);
}

}  // namespace
}  // namespace kavrel
