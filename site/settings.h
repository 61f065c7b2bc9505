#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "net/back_off.h"
#include "net/transfer_limits.h"
#include "net/web_session.h"

namespace kavrel {

// Scheme and host of the video site's web front, no trailing slash.
inline constexpr std::string_view shipped_origin = "https://www.bilibili.com";

// Where the site is and how long to wait for it. The shipped program uses
// the defaults and has no way to change them; tests and the benchmark pass
// their own.
struct site_settings {
  std::string origin{shipped_origin};
  transfer_limits limits{};
  // How long a page the site refuses for being read too often is waited for.
  back_off_schedule slow_down{};
  // The connections the pages are read over, shared with the streams of the
  // same run.
  std::shared_ptr<web_session> web = std::make_shared<web_session>();
};

}  // namespace kavrel
