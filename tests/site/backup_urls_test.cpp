/*
 * Feeds made-up page texts to read_video_page and compares the backup addresses it reports for the
 * video and audio streams with those expected. The first test goes through the shapes a backup
 * list can have in a single stream entry, the second checks that two streams on one page keep
 * their lists apart, and the third reads the larger pages that the test support library builds.
 * The pages are plain strings and often only fragments of JSON, since the reader is expected to
 * cope with text that is cut short or malformed. Each page is read with a counter of its own, so
 * the cases share no state.
 */
#include "site/backup_urls.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "site/video_page.h"
#include "support/video_pages.h"

namespace kavrel {
namespace {

using addresses = std::vector<std::string>;

// A video stream entry of id 80 at the address http://a/80, with `members`
// after its baseUrl.
std::string entry_80(const std::string& members) {
  return "{\"id\":80,\"baseUrl\":\"http://a/80\"," + members + "}";
}

std::string quoted_list(const addresses& list) {
  std::string text = "[";
  // The text is longer than the opening bracket only once an address has been added, so the first
  // gets no comma: a and b give ["a","b"], and an empty list gives []. Nothing is escaped, so an
  // address holding a quote would break the list.
  for (const std::string& address : list) text += (text.size() > 1 ? ",\"" : "\"") + address + "\"";
  return text + "]";
}

// One page and what must be read from it. A video_url of nullopt means that no video stream may be
// found.
struct backup_case {
  const char* name;
  std::string page;
  std::optional<std::string> video_url;  // as the page reader has always chosen it
  // Compared as a vector, so the order of the addresses counts as well.
  addresses video_backups;
};

TEST(BackupUrls, AreTakenFromTheChosenEntryOnlyAndOnlyWhenWellFormed) {
  addresses ten;
  for (int i = 0; i < 10; ++i) ten.push_back("http://b/" + std::to_string(i));
  // Ends in a comma so that it can stand directly before another entry.
  const std::string other_entry_with_backups =
      "{\"id\":64,\"baseUrl\":\"http://a/64\",\"backupUrl\":[\"http://b/64\"]},";
  const std::vector<backup_case> cases = {
      {"list of two",
       entry_80("\"backupUrl\":[\"http://b/80\",\"http://c/80\"],\"bandwidth\":1"),
       "http://a/80",
       {"http://b/80", "http://c/80"}},
      {"the other spelling",
       entry_80("\"bandwidth\":1,\"backup_url\":[\"http://b/80\"]"),
       "http://a/80",
       {"http://b/80"}},
      {"spacing around the list",
       entry_80("\"backupUrl\" :\n [ \"http://b/80\" ,\t\"http://c/80\" ]"),
       "http://a/80",
       {"http://b/80", "http://c/80"}},
      {"none", entry_80("\"bandwidth\":1"), "http://a/80", {}},
      {"null", entry_80("\"backupUrl\":null,\"bandwidth\":1"), "http://a/80", {}},
      {"empty list", entry_80("\"backupUrl\":[]"), "http://a/80", {}},
      {"a string, not a list", entry_80("\"backupUrl\":\"http://b/80\""), "http://a/80", {}},
      {"an object, not a list",
       entry_80("\"backupUrl\":{\"0\":\"http://b/80\"}"),
       "http://a/80",
       {}},
      {"list that never ends",
       "{\"id\":80,\"baseUrl\":\"http://a/80\",\"backupUrl\":[\"http://b/80\",",
       "http://a/80",
       {}},
      {"list broken by a stray word",
       entry_80("\"backupUrl\":[\"http://b/80\" \"http://c/80\"]"),
       "http://a/80",
       {}},
      {"elements that are no strings are passed over",
       entry_80("\"backupUrl\":[1,null,{\"u\":\"http://x/1\"},[\"http://x/2\"],\"http://b/80\","
                "true]"),
       "http://a/80",
       {"http://b/80"}},
      {"empty, line-fed and repeated elements are passed over",
       entry_80("\"backupUrl\":[\"\",\"http://x/\n1\",\"http://a/80\",\"http://b/80\","
                "\"http://b/80\"]"),
       "http://a/80",
       {"http://b/80"}},
      {"taken as they stand, escapes and all",
       entry_80("\"backupUrl\":[\"http:\\/\\/b\\/80?e=1\\u0026f=\\\"2\\\"\"]"),
       "http://a/80",
       {"http:\\/\\/b\\/80?e=1\\u0026f=\\\"2\\\""}},
      {"the first eight", entry_80("\"backupUrl\":" + quoted_list(ten)), "http://a/80",
       addresses(ten.begin(), ten.begin() + 8)},
      {"a nested member of that name is not the entry's",
       entry_80("\"segment_base\":{\"backupUrl\":[\"http://x/1\"],\"r\":[\"]\"]},"
                "\"backupUrl\":[\"http://b/80\"]"),
       "http://a/80",
       {"http://b/80"}},
      {"a value of that name is no member",
       entry_80("\"codecs\":\"backupUrl\",\"w\":1"),
       "http://a/80",
       {}},
      {"a later entry's backups are not taken",
       entry_80("\"bandwidth\":1") + "," + other_entry_with_backups,
       "http://a/80",
       {}},
      {"a less wanted id's backups are not taken",
       other_entry_with_backups + entry_80("\"bandwidth\":1"),
       "http://a/80",
       {}},
      {"a baseUrl that ran past its own entry has none",
       "{\"id\":80,\"baseUrl\":\"http://a/80\"}," + other_entry_with_backups,
       "http://a/80\"},{\"id\":64,\"baseUrl\":\"http://a/64",
       {}},
      {"a baseUrl whose closing quote is escaped has none",
       "{\"id\":80,\"baseUrl\":\"http://a/80\\\",\"backupUrl\":[\"http://b/80\"]\"}",
       "http://a/80\\",
       {}},
      {"the entry does not end within the scan",
       entry_80("\"pad\":\"" + std::string(backup_scan_limit, 'x') +
                "\",\"backupUrl\":[\"http://b/80\"]"),
       "http://a/80",
       {}},
      {"no stream, no backups",
       "{\"id\":81,\"baseUrl\":\"http://a/81\",\"backupUrl\":[\"x\"]}",
       std::nullopt,
       {}},
  };
  for (const backup_case& c : cases) {
    SCOPED_TRACE(c.name);
    untitled_counter untitled;
    const video_page_result result = read_video_page(c.page, untitled);
    EXPECT_EQ(result.video_url, c.video_url);
    // The patterns on their own must choose the same address as the reader, so looking for backups
    // cannot change which stream is taken.
    EXPECT_EQ(match_url(video_patterns(), c.page), c.video_url);
    EXPECT_EQ(result.video_backups, c.video_backups);
    // The entries in these pages have the ids 80, 64 and 81, and none of them may be taken for an
    // audio stream.
    EXPECT_EQ(result.audio_url, std::nullopt);
    EXPECT_EQ(result.audio_backups, addresses{});
  }
}

// Each stream has the backups of its own entry, in either spelling.
TEST(BackupUrls, EachStreamHasItsOwnEntrysBackups) {
  // The two entries use different spellings and lists of different lengths, so backups that were
  // swapped, shared or merged would show up below.
  const std::string page =
      "<script>{\"video\":[{\"id\":80,\"baseUrl\":\"http://a/v\",\"backupUrl\":[\"http://b/v\"]}],"
      "\"audio\":[{\"id\":30280,\"baseUrl\":\"http://a/a\",\"backup_url\":[\"http://b/a\","
      "\"http://c/a\"]}]}</script>";
  untitled_counter untitled;
  const video_page_result result = read_video_page(page, untitled);
  EXPECT_EQ(result.video_url, "http://a/v");
  EXPECT_EQ(result.video_backups, addresses{"http://b/v"});
  EXPECT_EQ(result.audio_url, "http://a/a");
  // The parentheses keep the comma between the braces from splitting the macro's arguments; the
  // one-element list above needs none.
  EXPECT_EQ(result.audio_backups, (addresses{"http://b/a", "http://c/a"}));
}

// The pages the other tests and the benchmark are served give the backups
// they were made with: a list, null or none.
TEST(BackupUrls, StandInPagesGiveWhatTheyWereMadeWith) {
  using testing::page_backups;
  using testing::page_shape;
  const addresses large_video = {"http://127.0.0.1/video-b1.m4s", "http://127.0.0.1/video-b2.m4s"};
  struct page_case {
    const char* name;
    std::string page;
    // Expected backups by stream, audio first, in the order the initialisers below use.
    addresses audio, video;
  };
  const std::vector<page_case> cases = {
      {"plain", testing::large_video_page(page_shape::plain, 300'000), {}, large_video},
      {"markup", testing::large_video_page(page_shape::markup, 300'000), {}, large_video},
      {"crowded", testing::large_video_page(page_shape::crowded, 300'000), {}, {}},
      {"small, none", testing::video_page("", "http://a/a", "http://a/v"), {}, {}},
      {"small, listed and null",
       testing::video_page("", "http://a/a", "http://a/v",
                           {.shown = page_backups::form::list,
                            .urls = {"http://b/a", "http://c/a"},
                            .name = "backup_url"},
                           {.shown = page_backups::form::null}),
       {"http://b/a", "http://c/a"},
       {}},
  };
  for (const page_case& c : cases) {
    SCOPED_TRACE(c.name);
    untitled_counter untitled;
    const video_page_result result = read_video_page(c.page, untitled);
    // Both addresses are dereferenced or relied on below, so a page without one of them ends the
    // whole test here, and the cases after it do not run.
    ASSERT_TRUE(result.audio_url && result.video_url);
    // The large pages have an audio address ending in /audio.m4s, while the small ones carry the
    // address given to video_page.
    EXPECT_TRUE(result.audio_url->ends_with("/audio.m4s") || *result.audio_url == "http://a/a");
    EXPECT_EQ(result.audio_backups, c.audio);
    EXPECT_EQ(result.video_backups, c.video);
  }
}

}  // namespace
}  // namespace kavrel
