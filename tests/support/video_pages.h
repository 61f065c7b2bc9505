#pragma once

// The video pages the stand-in site serves: small ones for the tests, and
// large ones, shaped as the site's own, for the benchmark's page reads. Each
// describes its streams as the site's player script does.

#include <cstddef>
#include <string>
#include <vector>

namespace kavrel::testing {

// A video page with the given title span (may be empty) and stream
// addresses (empty: left out), each of the most wanted id.
std::string video_page(const std::string& title_html, const std::string& audio_url,
                       const std::string& video_url);

// How a stream's entry gives other addresses of the same stream: not at
// all, as null, or as a list under one of the site's two spellings.
struct page_backups {
  enum class form { absent, null, list };
  form shown = form::absent;
  std::vector<std::string> urls{};
  const char* name = "backupUrl";
};

// The same page with the streams' backups as given.
std::string video_page(const std::string& title_html, const std::string& audio_url,
                       const std::string& video_url, const page_backups& audio_backups,
                       const page_backups& video_backups);

// The shapes of a large page; in each, the addresses a page reader should
// find end in "/audio.m4s" and "/video.m4s". In the script-heavy ones, the
// video's entry lists two backups ending in "/video-b1.m4s" and
// "/video-b2.m4s", the audio's gives null; in the crowded one, neither has
// any.
enum class page_shape {
  // Four fifths script, as real pages are: the player script with the
  // stream descriptions of every quality (the wanted ones last) in the
  // head, the title after a short page header at the top of the body.
  plain,
  // Nearly all small elements, the title after half of them.
  markup,
  // One long line of nothing but openings of the wanted streams with no end
  // on that line: every stream scan has to pass them all.
  crowded,
};

// A page of that shape of about `bytes` bytes.
std::string large_video_page(page_shape shape, std::size_t bytes);

}  // namespace kavrel::testing
