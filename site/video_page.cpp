#include "site/video_page.h"

#include <libxml/HTMLparser.h>
#include <libxml/xpath.h>

#include <limits>
#include <memory>

#include "site/header_sets.h"
#include "site/http.h"
#include "site/text_scan.h"

namespace kavrel {

namespace {

constexpr const char* title_xpath = "//span[@class='tit' or @class='tit tr-fix']/text()";
constexpr std::string_view forbidden_characters = "\\/:*?\"<>|";

struct doc_deleter {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct context_deleter {
  void operator()(xmlXPathContext* context) const { xmlXPathFreeContext(context); }
};
struct object_deleter {
  void operator()(xmlXPathObject* object) const { xmlXPathFreeObject(object); }
};
struct text_deleter {
  void operator()(xmlChar* text) const { xmlFree(text); }
};

std::vector<stream_pattern> patterns_for(auto ids) {
  std::vector<stream_pattern> patterns;
  for (const auto id : ids) patterns.push_back(pattern_for(id));
  return patterns;
}

// Lasts for the whole run: every untitled page gets a number of its own.
int untitled_counter = 1;

std::string next_untitled_name() {
  return "未命名" + std::to_string(untitled_counter++);
}

}  // namespace

stream_pattern pattern_for(std::string_view id) {
  return {std::string("{\"id\":") + std::string(id) + ",\"baseUrl\":\""};
}

std::optional<std::string> match_url(const std::vector<stream_pattern>& conditions,
                                     std::string_view text) {
  for (const auto& pattern : conditions) {
    capture_scanner scanner(text, pattern.opening, stream_pattern::terminator);
    if (const auto found = scanner.next(0)) return std::string(found->text);
  }
  return std::nullopt;
}

std::optional<std::string> parse_title(std::string_view html) {
  if (html.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
  const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                      HTML_PARSE_NONET | HTML_PARSE_COMPACT;
  std::unique_ptr<xmlDoc, doc_deleter> doc(
      htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8", options));
  if (!doc) return std::nullopt;
  std::unique_ptr<xmlXPathContext, context_deleter> context(xmlXPathNewContext(doc.get()));
  if (!context) return std::nullopt;
  std::unique_ptr<xmlXPathObject, object_deleter> result(
      xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(title_xpath), context.get()));
  if (!result || !result->nodesetval || result->nodesetval->nodeNr == 0) return std::nullopt;
  std::unique_ptr<xmlChar, text_deleter> text(xmlNodeGetContent(result->nodesetval->nodeTab[0]));
  if (!text) return std::string();
  return std::string(reinterpret_cast<const char*>(text.get()));
}

std::size_t title_span_end(std::string_view html) {
  // The class value as it stands in the text: "tit", 'tit' or =tit, with or
  // without " tr-fix" after it.
  std::size_t value = html.find("tit");
  while (value != std::string_view::npos) {
    const char before = value > 0 ? html[value - 1] : '\0';
    if (before == '"' || before == '\'' || before == '=') break;
    value = html.find("tit", value + 1);
  }
  if (value == std::string_view::npos) return std::string_view::npos;
  const std::size_t close = html.find("</span", value);
  if (close == std::string_view::npos) return std::string_view::npos;
  const std::size_t end = html.find('>', close);
  return end == std::string_view::npos ? end : end + 1;
}

std::optional<std::string> find_title(std::string_view html) {
  // The parser builds the tree from left to right, so the part of a page up
  // to the end of a span holds the same nodes as the whole page does, in the
  // same order. Pages name their title near the top; parsing only that part
  // gives the same first match at a fraction of the cost. When the part
  // holds no match, the whole page decides.
  const std::size_t end = title_span_end(html);
  if (end < html.size()) {
    if (auto title = parse_title(html.substr(0, end))) return title;
  }
  return parse_title(html);
}

std::string remove_forbidden_characters(std::string_view title) {
  std::string kept;
  kept.reserve(title.size());
  for (const char c : title)
    if (forbidden_characters.find(c) == std::string_view::npos) kept.push_back(c);
  return kept;
}

video_page_result read_video_page(std::string_view html) {
  video_page_result result;
  const auto title = find_title(html);
  result.title = remove_forbidden_characters(title ? *title : next_untitled_name());
  result.audio_url = match_url(patterns_for(mp3_list), html);
  result.video_url = match_url(patterns_for(mp4_list), html);
  return result;
}

video_page_result get_download_url(const std::string& url) {
  return read_video_page(fetch_text(url, headers()));
}

}  // namespace kavrel
