#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel {

// The most backup addresses kept for one stream, and how far past its
// baseUrl a stream entry is looked at for them: a page is whoever's text,
// and a real entry is a few hundred bytes.
inline constexpr std::size_t most_backup_urls = 8;
inline constexpr std::size_t backup_scan_limit = 64 * 1024;

// The backup addresses ("backupUrl" or "backup_url", a list of strings) of
// the stream entry whose baseUrl, `chosen`, was captured from `text` with
// the scan going on at `rest` (just past the quote and comma that ended it).
// Only the members of that same entry are looked at, in order; the
// addresses are taken as they stand, like baseUrl. Anything but a list of
// strings, an entry that does not end within the limit, or a baseUrl that
// was not a whole string gives none. Elements that are not strings, that
// are empty, that hold a line feed, or that repeat an address already kept
// (the chosen one included) are passed over.
std::vector<std::string> backup_urls(std::string_view text, std::size_t rest,
                                     std::string_view chosen);

}  // namespace kavrel
