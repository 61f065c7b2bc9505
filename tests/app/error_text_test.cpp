#include "app/error_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "net/error.h"
#include "platform/advice.h"
#include "platform/error.h"
#include "platform/file_names.h"
#include "platform/platform.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;

bool holds(const std::string& sentence, std::string_view part) {
  return sentence.find(part) != std::string::npos;
}

// A name the system refuses is blamed on the title, whatever the reason,
// in this system's words, and names the file; the same step failing for a
// reason of the disk is another sentence.
TEST(ErrorText, ARefusedNameIsBlamedOnTheTitle) {
  using platform::name_refusal;
  const std::string name = "AUX.2024 回顾_temp.mp3";
  const fs::path path = fs::path("Sorvane") / "temp" / platform::path_from_utf8(name);
  const std::string on_disk = error_sentence(file_error(
      file_error::operation::create_file, path, std::make_error_code(std::errc::io_error)));
  for (const name_refusal why :
       {name_refusal::character, name_refusal::device, name_refusal::altered}) {
    const std::string sentence =
        error_sentence(file_error(file_error::operation::create_file, path, why));
    EXPECT_TRUE(sentence.ends_with(platform::refused_name_reason(name)))
        << static_cast<int>(why) << ": " << sentence;
    EXPECT_TRUE(holds(sentence, name)) << sentence;
    EXPECT_NE(sentence, on_disk);
  }
}

// An untrusted certificate points at where this system keeps them.
TEST(ErrorText, AnUntrustedCertificateSaysWhereThisSystemKeepsThem) {
  const request_error untrusted(request_error::failure::certificate,
                                "https://www.bilibili.com/video/av170001", "the library's reason");
  EXPECT_TRUE(holds(error_sentence(untrusted), platform::certificate_advice()))
      << error_sentence(untrusted);
}

// The sentences that name what failed carry the address and, for a refused
// page, the status the server gave. A site that keeps refusing for being
// asked too often is told apart from one that refuses the page itself.
TEST(ErrorText, ARefusedOrOversizedPageIsNamedWithItsStatus) {
  using failure = request_error::failure;
  const std::string address = "https://www.bilibili.com/ranking/all/0/0/1";
  struct row {
    failure kind;
    long status;
    std::string detail;
  };
  const std::vector<row> rows = {
      {failure::error_status, 404, "answered 404"},
      {failure::too_large, 0, "over 32 MiB"},
      {failure::rate_limited, 412, "answered 412"},
  };
  for (const row& r : rows) {
    const std::string sentence = error_sentence(request_error(r.kind, address, r.detail, r.status));
    EXPECT_TRUE(holds(sentence, address)) << sentence;
    if (r.status) {
      EXPECT_TRUE(holds(sentence, std::to_string(r.status))) << sentence;
    }
  }
  EXPECT_NE(error_sentence(request_error(failure::rate_limited, address, "answered 412", 412)),
            error_sentence(request_error(failure::error_status, address, "answered 412", 412)));
}

// An answer in an encoding that was never asked for is no damaged answer:
// its sentence does not say the data is broken, as a bad encoding's does.
TEST(ErrorText, AnUnknownEncodingIsNotCalledDamaged) {
  const std::string address = "https://www.bilibili.com/video/av170001";
  const std::string unknown = error_sentence(
      request_error(request_error::failure::unknown_encoding, address, "encoding zstd"));
  const std::string damaged = error_sentence(
      request_error(request_error::failure::bad_encoding, address, "inflate failed"));
  EXPECT_NE(unknown, damaged);
  EXPECT_TRUE(holds(damaged, "损坏")) << damaged;
  EXPECT_FALSE(holds(unknown, "损坏")) << unknown;
}

// A stream that decodes to far more than it sent is told as such: neither
// damaged data nor an oversized page.
TEST(ErrorText, ACompressionBombIsNeitherDamagedNorAPage) {
  const std::string bomb = error_sentence(request_error(
      request_error::failure::compression_bomb, "https://cdn.example.com/video.m4s", "detail"));
  EXPECT_FALSE(holds(bomb, "损坏")) << bomb;
  EXPECT_FALSE(holds(bomb, "页面")) << bomb;
}

// A stream that does not fit says how much it needed and how much was free,
// and the report names the file it was to go to.
TEST(ErrorText, AFullDiskSaysWhatTheStreamNeededAndWhere) {
  const fs::path path = fs::path("Sorvane") / "temp" / platform::path_from_utf8("回顾_temp.mp4");
  const no_space_error full(path, 1'572'864, 524'288);
  const std::string sentence = error_sentence(full);
  EXPECT_TRUE(holds(sentence, "1.50 MB")) << sentence;
  EXPECT_TRUE(holds(sentence, "0.50 MB")) << sentence;
  EXPECT_NE(sentence, error_sentence(file_error(file_error::operation::write_file, path,
                                                std::make_error_code(std::errc::io_error))));
  const std::string report = error_report(full);
  EXPECT_TRUE(holds(report, platform::utf8_from_path(path))) << report;
}

}  // namespace
}  // namespace kavrel
