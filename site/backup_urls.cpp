#include "site/backup_urls.h"

#include <algorithm>
#include <optional>

namespace kavrel {

namespace {

constexpr std::string_view spacing = " \t\r\n";

// A JSON string in the scanned text: its contents as they stand (escapes
// kept) and where the text goes on after its closing quote.
struct json_string {
  std::string_view contents;
  std::size_t next = 0;
  bool line_feed = false;
};

// Reads the text of one stream entry, from just after its baseUrl to the
// brace that closes the entry, never past the end of its window.
class entry_scan {
 public:
  explicit entry_scan(std::string_view window) : text_(window) {}

  std::vector<std::string> backups(std::string_view chosen) {
    std::size_t depth = 0;
    std::size_t at = 0;
    while (true) {
      at = text_.find_first_of("\"{}[]", at);
      if (at == std::string_view::npos) return {};
      const char c = text_[at];
      if (c == '"') {
        const auto name = string_at(at);
        if (!name) return {};
        at = name->next;
        if (depth == 0 && is_backup_name(name->contents)) {
          const std::size_t colon = skip_spacing(at);
          if (colon < text_.size() && text_[colon] == ':')
            return list_at(skip_spacing(colon + 1), chosen);
        }
      } else if (c == '{' || c == '[') {
        ++depth;
        ++at;
      } else {
        if (depth == 0) return {};  // the entry ended without backups
        --depth;
        ++at;
      }
    }
  }

 private:
  static bool is_backup_name(std::string_view name) {
    return name == "backupUrl" || name == "backup_url";
  }

  std::size_t skip_spacing(std::size_t at) const {
    const std::size_t found = text_.find_first_not_of(spacing, at);
    return found == std::string_view::npos ? text_.size() : found;
  }

  // The string whose opening quote stands at `at`; nothing when it does not
  // end within the window.
  std::optional<json_string> string_at(std::size_t at) const {
    json_string found;
    std::size_t scan = at + 1;
    while (true) {
      scan = text_.find_first_of("\"\\\n", scan);
      if (scan == std::string_view::npos) return std::nullopt;
      if (text_[scan] == '\\') {
        scan += 2;
      } else if (text_[scan] == '\n') {
        found.line_feed = true;
        ++scan;
      } else {
        found.contents = text_.substr(at + 1, scan - at - 1);
        found.next = scan + 1;
        return found;
      }
    }
  }

  // Where the text goes on after the value at `at`, which is not a string:
  // a nested object or list, or a word such as null or a number (list_at
  // reads strings itself).
  std::optional<std::size_t> after_value(std::size_t at) const {
    if (text_[at] == '{' || text_[at] == '[') {
      std::size_t depth = 0;
      while (true) {
        at = text_.find_first_of("\"{}[]", at);
        if (at == std::string_view::npos) return std::nullopt;
        if (text_[at] == '"') {
          const auto skipped = string_at(at);
          if (!skipped) return std::nullopt;
          at = skipped->next;
          continue;
        }
        const bool opens = text_[at] == '{' || text_[at] == '[';
        ++at;
        if (opens) {
          ++depth;
        } else if (--depth == 0) {
          return at;
        }
      }
    }
    const std::size_t end = text_.find_first_of(" \t\r\n,]}", at);
    if (end == std::string_view::npos || end == at) return std::nullopt;
    return end;
  }

  // The strings of the list that begins at `at`; a value that is no list,
  // or a list that is not well formed, gives none.
  std::vector<std::string> list_at(std::size_t at, std::string_view chosen) const {
    if (at >= text_.size() || text_[at] != '[') return {};
    std::vector<std::string> kept;
    at = skip_spacing(at + 1);
    if (at < text_.size() && text_[at] == ']') return kept;
    while (at < text_.size()) {
      if (text_[at] == '"') {
        const auto element = string_at(at);
        if (!element) return {};
        if (worth_keeping(*element, chosen, kept)) kept.emplace_back(element->contents);
        at = element->next;
      } else {
        const auto next = after_value(at);
        if (!next) return {};
        at = *next;
      }
      at = skip_spacing(at);
      if (at >= text_.size()) return {};
      if (text_[at] == ']') return kept;
      if (text_[at] != ',') return {};
      at = skip_spacing(at + 1);
    }
    return {};
  }

  static bool worth_keeping(const json_string& element, std::string_view chosen,
                            const std::vector<std::string>& kept) {
    const std::string_view address = element.contents;
    return !element.line_feed && !address.empty() && address != chosen &&
           kept.size() < most_backup_urls &&
           std::find(kept.begin(), kept.end(), address) == kept.end();
  }

  std::string_view text_;
};

// Whether the captured baseUrl ended where its string ends: no unescaped
// quote inside it, and its closing quote not escaped. Otherwise the capture
// ran on past its own entry, and where that entry lies is unknown.
bool whole_string(std::string_view captured) {
  for (std::size_t at = 0; at < captured.size(); ++at) {
    if (captured[at] == '"') return false;
    if (captured[at] == '\\' && ++at == captured.size()) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> backup_urls(std::string_view text, std::size_t rest,
                                     std::string_view chosen) {
  if (rest > text.size() || !whole_string(chosen)) return {};
  return entry_scan(text.substr(rest, backup_scan_limit)).backups(chosen);
}

}  // namespace kavrel
