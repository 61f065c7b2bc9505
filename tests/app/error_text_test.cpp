#include "app/error_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "net/error.h"
#include "platform/advice.h"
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
// page, the status the server gave.
TEST(ErrorText, ARefusedOrOversizedPageIsNamedWithItsStatus) {
  const std::string address = "https://www.bilibili.com/ranking/all/0/0/1";
  const std::string refused = error_sentence(
      request_error(request_error::failure::error_status, address, "answered 404", 404));
  EXPECT_TRUE(holds(refused, address)) << refused;
  EXPECT_TRUE(holds(refused, "404")) << refused;
  const std::string too_large =
      error_sentence(request_error(request_error::failure::too_large, address, "over 32 MiB"));
  EXPECT_TRUE(holds(too_large, address)) << too_large;
}

}  // namespace
}  // namespace kavrel
