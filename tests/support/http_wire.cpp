/*
 * Reads the head of an HTTP request from a socket and takes it apart for the test server.
 * read_request gathers bytes until a blank line and gives the head to parse_head, which splits it
 * into method, target and headers. Those headers can then be searched by name, and the value of a
 * range header turned into numbers. Input that does not parse gives an empty result, so the caller
 * decides how to answer it.
 */
#include "support/http_wire.h"

#include <charconv>

#include "support/sockets.h"

namespace kavrel::testing::detail {
namespace {

// Far above any request a test client sends; stops a broken client from growing it forever.
constexpr std::size_t kMaxHead = 64 * 1024;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// Folds only A to Z, by hand, so the result does not depend on the locale.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<std::size_t> parse_size(std::string_view s) {
  std::size_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first character that is no digit, so the check of `end` is what
  // refuses "12x". A number too large for size_t sets `ec`.
  if (ec != std::errc{} || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::optional<recorded_request> parse_head(std::string_view head) {
  recorded_request req;
  bool first = true;
  while (!head.empty()) {
    const auto eol = head.find('\n');
    std::string_view line = head.substr(0, eol);
    head.remove_prefix(eol == std::string_view::npos ? head.size() : eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    if (first) {
      first = false;
      const auto sp1 = line.find(' ');
      // The target is all that lies between the first and the last space, and what follows is
      // dropped unchecked. "GET /a" has a single space, so both searches find the same one and the
      // line is refused.
      const auto sp2 = line.rfind(' ');
      if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
      req.method = line.substr(0, sp1);
      req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    // Only the first colon splits the line: "Host: a:80" gives Host and a:80.
    req.headers.emplace_back(std::string(line.substr(0, colon)),
                             std::string(trim(line.substr(colon + 1))));
  }
  if (first || req.target.empty()) return std::nullopt;
  return req;
}

}  // namespace

std::optional<recorded_request> read_request(int fd) {
  std::string head;
  char buf[4096];
  // The limit is checked before a read, so the head can outgrow it by nearly one buffer.
  while (head.size() < kMaxHead) {
    const long n = receive_some(fd, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    // Re-scan the last few old bytes too: the blank line may straddle two reads.
    const std::size_t from = head.size() >= 3 ? head.size() - 3 : 0;
    head.append(buf, static_cast<std::size_t>(n));
    // Bytes after the blank line are a request body; they are ignored, and the closing code
    // drains them so the kernel does not answer them with a reset.
    for (std::string_view blank : {std::string_view("\r\n\r\n"), std::string_view("\n\n")}) {
      const auto at = head.find(blank, from);
      // Two more bytes keep the line end of the last header; parse_head needs nothing after it.
      if (at != std::string::npos) return parse_head(std::string_view(head).substr(0, at + 2));
    }
  }
  return std::nullopt;
}

// The view points into `headers`, so it lasts only as long as that string is left alone.
std::optional<std::string_view> find_header(
    const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

std::optional<byte_range> parse_range(std::string_view value) {
  value = trim(value);
  constexpr std::string_view kUnit = "bytes=";
  if (!value.starts_with(kUnit)) return std::nullopt;
  value.remove_prefix(kUnit.size());
  const auto dash = value.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto first = parse_size(trim(value.substr(0, dash)));
  // A suffix range such as "bytes=-500" ends here, as nothing stands before its dash.
  if (!first) return std::nullopt;
  const auto rest = trim(value.substr(dash + 1));
  if (rest.empty()) return byte_range{*first, std::nullopt};
  const auto last = parse_size(rest);
  // In a list such as "bytes=0-1,5-6" the rest is "1,5-6", which fails to parse at the comma.
  // Equal ends are fine and mean a single byte.
  if (!last || *last < *first) return std::nullopt;
  return byte_range{*first, *last};
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 412:
      return "Precondition Failed";
    case 416:
      return "Range Not Satisfiable";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Unknown";
  }
}

}  // namespace kavrel::testing::detail
