#include "site/video_page.h"

#include <libxml/HTMLparser.h>
#include <libxml/xpath.h>

#include <limits>
#include <memory>
#include <utility>

#include "net/http.h"
#include "site/address.h"
#include "site/backup_urls.h"
#include "site/text_scan.h"

namespace kavrel {

namespace {

constexpr const char* title_xpath = "//span[@class='tit' or @class='tit tr-fix']/text()";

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

// The title as the site's users have always had it in a file name: without
// the nine characters that no name may hold on Windows.
std::string without_reserved_characters(std::string_view title) {
  constexpr std::string_view reserved = "\\/:*?\"<>|";
  std::string kept;
  kept.reserve(title.size());
  for (const char c : title)
    if (reserved.find(c) == std::string_view::npos) kept.push_back(c);
  return kept;
}

std::vector<stream_pattern> patterns_for(auto ids) {
  std::vector<stream_pattern> patterns;
  for (const auto id : ids) patterns.push_back(pattern_for(id));
  return patterns;
}

}  // namespace

std::string untitled_counter::next_name() {
  return "未命名" + std::to_string(next_++);
}

stream_pattern pattern_for(std::string_view id) {
  return {std::string("{\"id\":") + std::string(id) + ",\"baseUrl\":\""};
}

std::vector<stream_pattern> audio_patterns() {
  return patterns_for(mp3_list);
}

std::vector<stream_pattern> video_patterns() {
  return patterns_for(mp4_list);
}

namespace {

std::optional<capture> first_capture(const std::vector<stream_pattern>& conditions,
                                     std::string_view text) {
  for (const auto& pattern : conditions) {
    capture_scanner scanner(text, pattern.opening, stream_pattern::terminator);
    if (const auto found = scanner.next(0)) return found;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> match_url(const std::vector<stream_pattern>& conditions,
                                     std::string_view text) {
  if (const auto found = first_capture(conditions, text)) return std::string(found->text);
  return std::nullopt;
}

std::optional<stream_match> match_stream(const std::vector<stream_pattern>& conditions,
                                         std::string_view text) {
  const auto found = first_capture(conditions, text);
  if (!found) return std::nullopt;
  return stream_match{std::string(found->text), backup_urls(text, found->next, found->text)};
}

namespace {

using xpath_result = std::unique_ptr<xmlXPathObject, object_deleter>;

xpath_result evaluate_title_xpath(xmlDoc* doc) {
  std::unique_ptr<xmlXPathContext, context_deleter> context(xmlXPathNewContext(doc));
  if (!context) return nullptr;
  return xpath_result(
      xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(title_xpath), context.get()));
}

xmlNode* first_node(const xpath_result& result) {
  if (!result || !result->nodesetval || result->nodesetval->nodeNr == 0) return nullptr;
  return result->nodesetval->nodeTab[0];
}

bool has_title_class(const xmlNode* node) {
  if (!node || node->type != XML_ELEMENT_NODE ||
      !xmlStrEqual(node->name, reinterpret_cast<const xmlChar*>("span")))
    return false;
  std::unique_ptr<xmlChar, text_deleter> value(
      xmlGetProp(node, reinterpret_cast<const xmlChar*>("class")));
  return value && (xmlStrEqual(value.get(), reinterpret_cast<const xmlChar*>("tit")) ||
                   xmlStrEqual(value.get(), reinterpret_cast<const xmlChar*>("tit tr-fix")));
}

bool is_text(const xmlNode* node) {
  return node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE;
}

// Stops the parse once the title can no longer change. A video page is
// megabytes of markup and script, with the title near the top; building the
// tree of the rest only to throw it away was most of the time a page read
// took. The tree grows only at its end, so nodes are made in document order
// and the first title text node made stays the first. When a title span
// closes holding text, the title is settled: its first text is whole, and
// any title text made before it lies wholly before it, so that nothing can
// be added to that either. Only the span that just closed is looked at, so
// a page of many title spans costs one look at each of their children.
// Until then the parse goes on, to the end of the page if need be. The watch
// rides on the parser's own user pointer.
struct title_watch {
  void (*end_element)(void*, const xmlChar*) = nullptr;
  bool stopped = false;
};

void end_element_watching_title(void* context, const xmlChar* name) {
  auto* parser = static_cast<xmlParserCtxt*>(context);
  title_watch& watch = *static_cast<title_watch*>(parser->_private);
  const xmlNode* closing = parser->node;
  watch.end_element(context, name);
  if (watch.stopped || !has_title_class(closing)) return;
  for (const xmlNode* child = closing->children; child; child = child->next) {
    if (is_text(child)) {
      watch.stopped = true;
      xmlStopParser(parser);
      return;
    }
  }
}

struct parser_deleter {
  void operator()(htmlParserCtxt* parser) const { htmlFreeParserCtxt(parser); }
};

constexpr int parse_options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                              HTML_PARSE_NONET | HTML_PARSE_COMPACT;

std::optional<std::string> title_of(xmlDoc* doc) {
  const xpath_result result = evaluate_title_xpath(doc);
  xmlNode* text_node = first_node(result);
  if (!text_node) return std::nullopt;
  std::unique_ptr<xmlChar, text_deleter> text(xmlNodeGetContent(text_node));
  if (!text) return std::string();
  return std::string(reinterpret_cast<const char*>(text.get()));
}

}  // namespace

std::optional<std::string> parse_title(std::string_view html) {
  if (html.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
  std::unique_ptr<xmlDoc, doc_deleter> doc(
      htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8", parse_options));
  if (!doc) return std::nullopt;
  return title_of(doc.get());
}

std::optional<std::string> find_title(std::string_view html) {
  if (html.empty() || html.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return std::nullopt;
  std::unique_ptr<htmlParserCtxt, parser_deleter> parser(htmlNewParserCtxt());
  if (!parser || !parser->sax) return parse_title(html);
  title_watch watch;
  watch.end_element = parser->sax->endElement;
  parser->sax->endElement = end_element_watching_title;
  parser->_private = &watch;
  std::unique_ptr<xmlDoc, doc_deleter> doc(htmlCtxtReadMemory(
      parser.get(), html.data(), static_cast<int>(html.size()), nullptr, "UTF-8", parse_options));
  if (!doc) return std::nullopt;
  return title_of(doc.get());
}

std::string video_page_address(std::string_view origin, std::string_view av) {
  return std::string(origin) + "/video/av" + encode_for_address(av);
}

video_page_result read_video_page(std::string_view html, untitled_counter& untitled) {
  video_page_result result;
  const auto title = find_title(html);
  result.title = without_reserved_characters(title ? *title : untitled.next_name());
  if (auto audio = match_stream(audio_patterns(), html)) {
    result.audio_url = std::move(audio->url);
    result.audio_backups = std::move(audio->backups);
  }
  if (auto video = match_stream(video_patterns(), html)) {
    result.video_url = std::move(video->url);
    result.video_backups = std::move(video->backups);
  }
  return result;
}

video_page_result get_download_url(const std::string& url, const site_settings& site,
                                   untitled_counter& untitled, const retry_listener& on_retry,
                                   site_patience& patience) {
  // Beyond the site's refusals to be read so often, the status is not looked
  // at: a page that is no video page holds no stream addresses, and says so
  // on its own.
  return read_video_page(read_site_page(url, site, on_retry, patience).body, untitled);
}

video_page_result get_download_url(const std::string& url, const site_settings& site,
                                   untitled_counter& untitled, const retry_listener& on_retry) {
  site_patience patience;
  return get_download_url(url, site, untitled, on_retry, patience);
}

}  // namespace kavrel
