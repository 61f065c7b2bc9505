#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "net/retry.h"
#include "site/ranking_tables.h"
#include "site/settings.h"
#include "site/slow_down.h"

namespace kavrel {

// The address of one ranking list on the site at `origin`, from an index
// into each table of site/ranking_tables.h. Throws std::out_of_range for an index outside its
// table.
std::string list_address(std::string_view origin, int a, int b, int c, int d);

// The video links of a list page, in page order, duplicates kept, each as it
// stands in the page.
std::vector<std::string> read_list_links(std::string_view page);

// Reads a list page and returns its video links, telling on_retry (which may
// be empty) before each retry, and waiting out the site's refusals to be read
// so often while `patience` lasts (read_site_page). Throws request_error when
// no answer can be had, and when the list is answered with an error status
// (400 or above, after the retries a server error gets and the waits a
// refusal gets).
std::vector<std::string> get_url(const std::string& url, const site_settings& site,
                                 const retry_listener& on_retry, site_patience& patience);

// The same for a list read on its own, with the whole patience.
std::vector<std::string> get_url(const std::string& url, const site_settings& site,
                                 const retry_listener& on_retry);

}  // namespace kavrel
