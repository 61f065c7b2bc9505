#pragma once

#include <string>

#include "net/http.h"
#include "net/retry.h"
#include "site/settings.h"

namespace kavrel {

// Whether the site's refusals of a client that reads it too fast are still
// waited out. One is handed to every page read of a command: once a page has
// been refused through all the waits of the schedule, the site is refusing
// for a while, and later pages get one try each instead of the whole wait
// again, until a page is answered.
class site_patience {
 public:
  bool spent() const { return spent_; }
  void spend() { spent_ = true; }
  void restore() { spent_ = false; }

 private:
  bool spent_ = false;
};

// Whether the site answered a page read with its "too many requests": 412
// (the site's own way of saying so, with an ordinary page and no
// Retry-After) or 429.
bool asks_to_slow_down(long status);

// GETs a page of the site with the page headers and returns the answer,
// whatever its status, after waiting out the site's refusals to be read so
// often: each refusal is waited for as site.slow_down says (longer when the
// site says how long), telling on_retry (which may be empty) before each
// wait, and asked again. Throws request_error (rate_limited) when the site
// still refuses after the last wait, or at once when `patience` is spent;
// and as fetch_text does.
text_answer read_site_page(const std::string& url, const site_settings& site,
                           const retry_listener& on_retry, site_patience& patience);

}  // namespace kavrel
