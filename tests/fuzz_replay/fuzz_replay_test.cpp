/*
 * Replays saved corpus files through the fuzz checks as ordinary tests: each test names a corpus
 * folder and a check, and a check reports a broken property as text, or nullopt when all held.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/mp4_box_checks.h"
#include "fuzz/reader_checks.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  // Binary mode keeps Windows from translating line endings, so the check gets the file's exact
  // bytes.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<fs::path> corpus_files(std::string_view reader) {
  std::vector<fs::path> files;
  // Throws if the folder is missing; subfolders are not searched, and the order is unspecified.
  for (const auto& entry : fs::directory_iterator(fs::path(KAVREL_FUZZ_CORPUS_DIR) / reader))
    if (entry.is_regular_file()) files.push_back(entry.path());
  return files;
}

template <typename Check>
void replay(std::string_view reader, Check check) {
  const auto files = corpus_files(reader);
  // A wrong path or a lost corpus must not pass as "nothing failed".
  ASSERT_FALSE(files.empty()) << "no corpus for " << reader;
  for (const auto& file : files) {
    // The file's bytes live only until this statement ends, so a check must not keep its view.
    const std::optional<std::string> broken = check(read_file(file));
    // Non-fatal, so one failing input does not hide the rest.
    EXPECT_FALSE(broken.has_value()) << file << ": " << broken.value_or("");
  }
}

TEST(FuzzCorpusReplay, VideoPageReaderKeepsItsPropertiesOnEveryInput) {
  replay("video_page", [](std::string_view page) { return fuzz::check_video_page(page); });
}

TEST(FuzzCorpusReplay, ListReaderKeepsItsPropertiesOnEveryInput) {
  replay("list_links", [](std::string_view page) { return fuzz::check_list_links(page); });
}

TEST(FuzzCorpusReplay, Mp4BoxReaderKeepsItsPropertiesOnEveryInput) {
  replay("mp4_boxes", [](std::string_view file) { return fuzz::check_mp4_facts(file); });
}

}  // namespace
}  // namespace kavrel
