#pragma once

// The video pages the stand-in site serves: small ones for the tests, and
// large ones, shaped as the site's own, for the benchmark's page reads. Each
// describes its streams as the site's player script does.

#include <cstddef>
#include <string>

namespace kavrel::testing {

// A video page with the given title span (may be empty) and stream
// addresses (empty: left out), each of the most wanted id.
std::string video_page(const std::string& title_html, const std::string& audio_url,
                       const std::string& video_url);

// The shapes of a large page; in each, the addresses a page reader should
// find end in "/audio.m4s" and "/video.m4s".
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
