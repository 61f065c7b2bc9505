#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/retry.h"
#include "site/settings.h"
#include "site/slow_down.h"

namespace kavrel {

// What a video page yields: its title without the nine characters
// \ / : * ? " < > | (the job makes its file names from it) and the
// addresses of the two streams, each possibly missing, each with the backup
// addresses its entry gives for the same stream (none when it is missing).
struct video_page_result {
  std::string title;
  std::optional<std::string> audio_url;
  std::optional<std::string> video_url;
  std::vector<std::string> audio_backups{};
  std::vector<std::string> video_backups{};
};

// Stream ids in order of preference.
inline constexpr std::array<std::string_view, 4> mp4_list = {"80", "64", "32", "16"};
inline constexpr std::array<std::string_view, 3> mp3_list = {"30280", "30232", "30216"};

// A search pattern for one stream id: the literal text that precedes the
// address, and the text that ends it.
struct stream_pattern {
  std::string opening;
  static constexpr std::string_view terminator = "\",";
};

stream_pattern pattern_for(std::string_view id);

// The patterns of mp3_list and of mp4_list, in their order: what a page is
// searched for, for each stream.
std::vector<stream_pattern> audio_patterns();
std::vector<stream_pattern> video_patterns();

// The address captured by the first pattern, in list order, that occurs
// anywhere in text.
std::optional<std::string> match_url(const std::vector<stream_pattern>& conditions,
                                     std::string_view text);

// A stream's address as match_url finds it, and the backup addresses of the
// entry it was found in (site/backup_urls.h).
struct stream_match {
  std::string url;
  std::vector<std::string> backups;
};
std::optional<stream_match> match_stream(const std::vector<stream_pattern>& conditions,
                                         std::string_view text);

// The title from a page's HTML, or nothing when the page has none.
std::optional<std::string> find_title(std::string_view html);

// The same, always from a parse of the whole page (find_title stops as soon
// as the title is settled).
std::optional<std::string> parse_title(std::string_view html);

// Names the pages that have no title: "未命名1", "未命名2", ... One counter
// lasts for the whole run, so that no two untitled videos of a run share a
// file name; its owner hands it to every page read.
class untitled_counter {
 public:
  std::string next_name();

 private:
  int next_ = 1;
};

// The address of the video page of the number typed by the user, on the site
// at `origin`. The typed text goes in as typed, but made safe to stand in an
// address.
std::string video_page_address(std::string_view origin, std::string_view av);

// Reads the page and its title and stream addresses; an untitled page takes
// the next name of `untitled`.
video_page_result read_video_page(std::string_view html, untitled_counter& untitled);

// GETs the page at url and reads it, telling on_retry (which may be empty)
// before each retry, and waiting out the site's refusals to be read so often
// while `patience` lasts (read_site_page). Throws request_error when no
// answer can be had, and when the site still refuses after the waits.
video_page_result get_download_url(const std::string& url, const site_settings& site,
                                   untitled_counter& untitled, const retry_listener& on_retry,
                                   site_patience& patience);

// The same for a page read on its own, with the whole patience.
video_page_result get_download_url(const std::string& url, const site_settings& site,
                                   untitled_counter& untitled, const retry_listener& on_retry);

}  // namespace kavrel
