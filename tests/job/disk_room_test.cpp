// The room of a job's two stream files, event by event: a stream that
// begins counts what the other still owes, and the stream named is the one
// that did not fit in the order audio, video, whichever began first.

#include "job/disk_room.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kavrel {
namespace {

// "begin audio 100 150": the audio begins, 100 bytes announced, 150 free;
// "wrote video 30"; "full audio 0": a write of the audio found the disk
// full, 0 free. What each says: "" or "<stream> needs N, F free", and
// "took out <stream> needs N, F free" for a stream found not to fit when
// the other began.
struct step {
  std::string event, said;
};

std::string described(const std::optional<no_space_error>& error) {
  if (!error) return "";
  return error->path().string() + " needs " + std::to_string(error->needed()) + ", " +
         std::to_string(error->free()) + " free";
}

void play(const char* title, const std::vector<step>& steps) {
  SCOPED_TRACE(title);
  disk_room room("audio", "video");
  for (const step& each : steps) {
    SCOPED_TRACE(each.event);
    std::istringstream in(each.event);
    std::string verb, stream;
    std::uint64_t a = 0, b = 0;
    in >> verb >> stream >> a >> b;
    const stream_kind kind = stream == "audio" ? stream_kind::audio : stream_kind::video;
    std::string said;
    if (verb == "begin") {
      said = described(room.begin(kind, a, b));
    } else if (verb == "wrote") {
      room.wrote(kind, a);
    } else if (verb == "full") {
      said = described(room.full(kind, a));
    } else if (verb == "gone") {
      room.ended(kind);
    }
    for (const stream_kind other : {stream_kind::audio, stream_kind::video})
      if (const auto out = room.taken_out(other)) said += "took out " + described(out);
    EXPECT_EQ(said, each.said);
  }
}

TEST(DiskRoom, AStreamFitsBesideWhatTheOtherOwesOrTheOneThatDoesNotIsNamed) {
  play("the audio first, the video does not fit beside what the audio owes",
       {{"begin audio 100 150", ""}, {"wrote audio 40", ""}, {"begin video 100 110",
                                                               "video needs 100, 50 free"}});
  play("both fit", {{"begin audio 100 250", ""}, {"begin video 100 250", ""}});
  play("the video first, the audio fits alone: the video is taken out",
       {{"begin video 100 150", ""},
        {"wrote video 30", ""},
        {"begin audio 100 120", "took out video needs 100, 50 free"}});
  play("the video first, the audio does not fit alone: the audio is named",
       {{"begin video 100 150", ""},
        {"wrote video 30", ""},
        {"begin audio 200 120", "audio needs 200, 150 free"}});
  play("a stream whose file is gone owes nothing",
       {{"begin audio 100 150", ""}, {"gone audio", ""}, {"begin video 100 150", ""}});
  play("the disk full: the video, when the audio would fit without it",
       {{"begin audio 100 1000", ""},
        {"begin video 100 1000", ""},
        {"wrote audio 90", ""},
        {"wrote video 50", ""},
        {"full audio 0", "video needs 100, 40 free"}});
  play("the disk full at the audio's write once the video came whole: still the video",
       {{"begin audio 100 1000", ""},
        {"begin video 100 1000", ""},
        {"wrote video 100", ""},
        {"wrote audio 30", ""},
        {"full audio 0", "video needs 100, 30 free"}});
  play("the disk full: the audio, when it would not fit even without the video",
       {{"begin audio 100 1000", ""},
        {"begin video 100 1000", ""},
        {"wrote audio 10", ""},
        {"wrote video 50", ""},
        {"full video 0", "audio needs 100, 10 free"}});
}

}  // namespace
}  // namespace kavrel
