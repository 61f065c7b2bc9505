#pragma once

// Properties that the page readers must keep for any input at all. Shared by
// the fuzz targets and by the corpus replay in the normal test run.

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "site/backup_urls.h"
#include "site/ranking.h"
#include "site/text_scan.h"
#include "site/video_page.h"

namespace kavrel::fuzz {

// The captures a plain regular-expression search `opening(.*?)terminator`
// (where `.` is anything but a line feed) finds, scanning on after each one.
// Written the obvious way, without the scanner's reuse of earlier searches, so
// that the two can be compared.
inline std::vector<std::string_view> reference_captures(std::string_view text,
                                                        std::string_view opening,
                                                        std::string_view terminator,
                                                        std::size_t limit) {
  std::vector<std::string_view> found;
  std::size_t from = 0;
  while (found.size() < limit && from <= text.size()) {
    const std::size_t open = text.find(opening, from);
    if (open == std::string_view::npos) break;
    const std::size_t start = open + opening.size();
    std::size_t line_end = text.find('\n', start);
    if (line_end == std::string_view::npos) line_end = text.size();
    const std::size_t end = text.substr(start, line_end - start).find(terminator);
    if (end == std::string_view::npos) {
      from = open + 1;
      continue;
    }
    found.push_back(text.substr(start, end));
    from = start + end + terminator.size();
  }
  return found;
}

// The first broken property of the addresses read from `page`, or nothing.
inline std::optional<std::string> check_stream_address(std::string_view page,
                                                       const std::optional<std::string>& address,
                                                       const auto& ids) {
  std::optional<std::string_view> expected;
  for (const auto id : ids) {
    const auto found =
        reference_captures(page, pattern_for(id).opening, stream_pattern::terminator, 1);
    if (!found.empty()) {
      expected = found.front();
      break;
    }
  }
  if (address.has_value() != expected.has_value())
    return address ? "an address was read where there is none" : "an address was missed";
  if (!address) return std::nullopt;
  if (address->find('\n') != std::string::npos) return "an address holds a line feed";
  if (*address != *expected) return "the address is not the first match of the preferred id";
  return std::nullopt;
}

// The first broken property of a stream's backup addresses, or nothing.
inline std::optional<std::string> check_backups(const std::optional<std::string>& address,
                                                const std::vector<std::string>& backups) {
  if (!address && !backups.empty()) return "backups of a stream that has no address";
  if (backups.size() > most_backup_urls) return "more backups than are kept";
  for (std::size_t i = 0; i < backups.size(); ++i) {
    if (backups[i].empty()) return "an empty backup";
    if (backups[i].find('\n') != std::string::npos) return "a backup holds a line feed";
    if (backups[i] == *address) return "a backup repeats the address";
    for (std::size_t j = 0; j < i; ++j)
      if (backups[j] == backups[i]) return "a backup repeats another";
  }
  return std::nullopt;
}

inline std::optional<std::string> check_video_page(std::string_view page) {
  // Stopping the parse once the title is settled is a shortcut: it must give
  // what a parse of the whole page gives.
  if (find_title(page) != parse_title(page))
    return "the title read with an early stop differs from the whole page's";
  untitled_counter untitled;
  const video_page_result result = read_video_page(page, untitled);
  if (result.title.find_first_of("\\/:*?\"<>|") != std::string::npos)
    return "the title holds a character that cannot stand in a file name";
  if (auto broken = check_stream_address(page, result.audio_url, mp3_list))
    return "audio: " + *broken;
  if (auto broken = check_stream_address(page, result.video_url, mp4_list))
    return "video: " + *broken;
  if (auto broken = check_backups(result.audio_url, result.audio_backups))
    return "audio: " + *broken;
  if (auto broken = check_backups(result.video_url, result.video_backups))
    return "video: " + *broken;
  return std::nullopt;
}

// The first broken property of the links read from `page`, or nothing.
inline std::optional<std::string> check_list_links(std::string_view page) {
  const std::vector<std::string> links = read_list_links(page);
  for (const auto& link : links) {
    if (link.find('\n') != std::string::npos) return "a link holds a line feed";
    if (link.find('"') != std::string::npos) return "a link runs past its closing quote";
  }
  const auto expected = reference_captures(page, "<div class=\"info\"><a href=\"", "\"",
                                           std::numeric_limits<std::size_t>::max());
  if (links.size() != expected.size())
    return "read " + std::to_string(links.size()) + " links where there are " +
           std::to_string(expected.size());
  for (std::size_t i = 0; i < links.size(); ++i)
    if (links[i] != expected[i]) return "link " + std::to_string(i) + " differs from the page";
  return std::nullopt;
}

}  // namespace kavrel::fuzz
