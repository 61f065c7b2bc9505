/*
 * Builds the address of a ranking list from four table indexes, and reads the video links out of a
 * list page. Each index is checked as its piece is joined, so a bad one throws instead of giving
 * an address. A list read goes through read_site_page, then the status check, then the link scan,
 * and the patience passed in carries the site's refusals over to later reads.
 */
#include "site/ranking.h"

#include <stdexcept>

#include "net/error.h"
#include "net/http.h"
#include "site/text_scan.h"

namespace kavrel {

namespace {

constexpr std::string_view link_opening = "<div class=\"info\"><a href=\"";
constexpr std::string_view link_terminator = "\"";

template <std::size_t size>
std::string_view piece_of(const std::array<ranking_choice, size>& table, int index,
                          const char* name) {
  // The sign is tested first, since a negative index cast to size_t would become a huge number.
  if (index < 0 || static_cast<std::size_t>(index) >= size)
    throw std::out_of_range(std::string("ranking ") + name + " index " + std::to_string(index) +
                            " is outside 0.." + std::to_string(size - 1));
  return table[static_cast<std::size_t>(index)].piece;
}

}  // namespace

std::string list_address(std::string_view origin, int a, int b, int c, int d) {
  std::string address(origin);
  address += "/ranking/";
  // Indexes 0, 1, 0, 1 give /ranking/all/1/0/3; the slashes around the range come from its own
  // piece.
  address += piece_of(area, a, "list kind");
  address += piece_of(zone, b, "zone");
  address += piece_of(time, c, "submission range");
  address += piece_of(duration, d, "period");
  return address;
}

std::vector<std::string> read_list_links(std::string_view page) {
  std::vector<std::string> links;
  capture_scanner scanner(page, link_opening, link_terminator);
  std::size_t from = 0;
  while (const auto found = scanner.next(from)) {
    links.emplace_back(found->text);
    // This lies past the closing quote, so the scan moves forward with each link.
    from = found->next;
  }
  return links;
}

std::vector<std::string> get_url(const std::string& url, const site_settings& site,
                                 const retry_listener& on_retry, site_patience& patience) {
  const text_answer list = read_site_page(url, site, on_retry, patience);
  // An error page holds no links: read as a list it would pass for an empty
  // one, and the command would call a list that was never read all done.
  if (list.status >= 400)
    throw request_error(request_error::failure::error_status, url, answered_with(list.status),
                        list.status);
  return read_list_links(list.body);
}

std::vector<std::string> get_url(const std::string& url, const site_settings& site,
                                 const retry_listener& on_retry) {
  site_patience patience;
  return get_url(url, site, on_retry, patience);
}

}  // namespace kavrel
