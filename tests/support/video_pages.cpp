/*
 * Builds video pages as plain strings, piece by piece and without escaping, so titles and
 * addresses go in exactly as given. Apart from the crowded page, a builder starts the player
 * script from `script_start`, adds the video entries, moves on to the audio list and closes
 * everything. Small pages hold just a title and that script, while large ones repeat filler until
 * they reach the wanted size.
 */
#include "support/video_pages.h"

#include <string_view>

namespace kavrel::testing {

namespace {

// One stream's description in the player script, its backups after its
// address as on the site.
std::string stream_entry(std::string_view id, std::string_view url,
                         const page_backups& backups = {}) {
  std::string entry = "{\"id\":" + std::string(id) + ",\"baseUrl\":\"" + std::string(url) + "\",";
  if (backups.shown == page_backups::form::null)
    entry += "\"" + std::string(backups.name) + "\":null,";
  // Two addresses a and b give `"backupUrl":["a","b"],` and an empty list still gives the key,
  // with `[]`.
  if (backups.shown == page_backups::form::list) {
    entry += "\"" + std::string(backups.name) + "\":[";
    for (std::size_t i = 0; i < backups.urls.size(); ++i)
      entry += (i > 0 ? ",\"" : "\"") + backups.urls[i] + "\"";
    entry += "],";
  }
  return entry + "\"bandwidth\":1},";
}

// Leaves three objects and the video list open: after the video entries a caller must add
// `],"audio":[`, and after the audio entries `]}}}`.
constexpr std::string_view script_start =
    "<script>window.__playinfo__={\"data\":{\"dash\":{\"video\":[";

// `markup_share` of the bytes is markup. With `title_on_top` the player
// script sits in the head and the title heading follows a short page header
// at the top of the body, as on the site's video pages; otherwise the title
// comes after half of the markup.
std::string script_heavy_page(std::size_t bytes, double markup_share, bool title_on_top) {
  std::string playinfo(script_start);
  const auto script_budget =
      static_cast<std::size_t>(static_cast<double>(bytes) * (1 - markup_share));
  std::size_t n = 0;
  // For 1,000,000 bytes at a markup share of 0.2, the scripts get about 800,000 bytes and these
  // entries about 200,000 of them. They stand before the wanted id 80, so a reader has to pass
  // them first.
  while (playinfo.size() < script_budget / 4) {
    for (const char* id : {"16", "32", "64"}) {
      playinfo += "{\"id\":";
      playinfo += id;
      playinfo += ",\"baseUrl\":\"http://127.0.0.1/upgcxcode/" + std::to_string(n++) +
                  ".m4s?deadline=1&gen=playurl\",\"backupUrl\":[\"http://127.0.0.1/b.m4s\"],"
                  "\"bandwidth\":1234567,\"mimeType\":\"video/mp4\",\"codecs\":\"avc1.64001F\"},";
    }
  }
  playinfo +=
      stream_entry("80", "http://127.0.0.1/video.m4s",
                   {.shown = page_backups::form::list,
                    .urls = {"http://127.0.0.1/video-b1.m4s", "http://127.0.0.1/video-b2.m4s"}});
  playinfo += "],\"audio\":[";
  playinfo += stream_entry("30216", "http://127.0.0.1/a16.m4s",
                           {.shown = page_backups::form::list,
                            .urls = {"http://127.0.0.1/a16-b.m4s"},
                            .name = "backup_url"});
  playinfo += stream_entry("30280", "http://127.0.0.1/audio.m4s",
                           {.shown = page_backups::form::null, .name = "backup_url"});
  playinfo += "]}}}</script>\n";
  std::string state = "<script>window.__INITIAL_STATE__={\"related\":[";
  while (state.size() + playinfo.size() < script_budget)
    state +=
        "{\"aid\":170001,\"title\":\"推荐视频 related\",\"pic\":\"//127.0.0.1/c.jpg\","
        "\"owner\":{\"mid\":1,\"name\":\"up\"},\"stat\":{\"view\":123456,\"like\":789}},";
  // The empty object follows the last entry's comma, so the list stays well formed.
  state += "{}]};</script>\n";

  const std::string row =
      "<div class=\"video-card\"><a href=\"/video/av170001\" title=\"推荐\">"
      "<img src=\"//127.0.0.1/cover.jpg\" alt=\"x\"><span class=\"count\">12.3万</span></a>"
      "<p class=\"desc\">一段说明文字 some description text</p></div>\n";
  const std::string title =
      "<h1 title=\"t\"><span class=\"tit\">基准测试视频 bench clip</span></h1>\n";
  std::string page =
      "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
      "<title>stand-in</title>";
  if (title_on_top) {
    page += playinfo;
    page += "</head><body>\n";
    constexpr std::size_t page_header = 20'000;
    while (page.size() < playinfo.size() + page_header) page += row;
    page += title;
    page += state;
  } else {
    page += "</head><body>\n";
    const std::size_t scripts = playinfo.size() + state.size();
    // With 1,000,000 bytes and 50,000 of scripts, the title comes after about 475,000. Scripts
    // longer than the page give 0, since the unsigned difference would wrap and the loop below
    // would run on almost without end.
    const std::size_t half = bytes > scripts ? (bytes - scripts) / 2 : 0;
    while (page.size() < half) page += row;
    page += title;
    page += playinfo;
    page += state;
  }
  while (page.size() + 15 < bytes) page += row;
  // These are the 15 bytes the loop above leaves room for. It adds whole rows, so its last one may
  // take the page past `bytes`, by less than a row.
  page += "</body></html>\n";
  return page;
}

std::string crowded_page(std::size_t bytes) {
  std::string page = "<html><body><span class=\"tit\">crowded</span>\n<script>";
  // Opens an entry of each wanted id and closes neither: it holds no closing brace and no line
  // break, so the repeats form one long line of false starts.
  const std::string miss = "{\"id\":80,\"baseUrl\":\"x{\"id\":30280,\"baseUrl\":\"y";
  while (page.size() < bytes) page += miss;
  // The line break ends that long line first, so the two complete entries stand on later lines,
  // after every false start.
  page += "\n</script>" + stream_entry("80", "http://127.0.0.1/video.m4s") + "\n";
  page += stream_entry("30280", "http://127.0.0.1/audio.m4s") + "\n</body></html>\n";
  return page;
}

}  // namespace

std::string video_page(const std::string& title_html, const std::string& audio_url,
                       const std::string& video_url) {
  return video_page(title_html, audio_url, video_url, {}, {});
}

std::string video_page(const std::string& title_html, const std::string& audio_url,
                       const std::string& video_url, const page_backups& audio_backups,
                       const page_backups& video_backups) {
  std::string body = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>";
  body += title_html;
  body += script_start;
  // An empty address drops the entry but not its list, which then reads `[]`.
  if (!video_url.empty()) body += stream_entry("80", video_url, video_backups);
  body += "],\"audio\":[";
  if (!audio_url.empty()) body += stream_entry("30280", audio_url, audio_backups);
  body += "]}}}</script></body></html>";
  return body;
}

std::string large_video_page(page_shape shape, std::size_t bytes) {
  switch (shape) {
    case page_shape::plain:
      return script_heavy_page(bytes, 0.2, true);
    case page_shape::markup:
      return script_heavy_page(bytes, 0.95, false);
    case page_shape::crowded:
      break;
  }
  return crowded_page(bytes);
}

}  // namespace kavrel::testing
