#pragma once

#include <string>

#include "job/settings.h"
#include "net/transfer_limits.h"
#include "site/header_sets.h"
#include "site/settings.h"

namespace kavrel {

// Every fixed value of the program in one place, with the shipped values as
// defaults. The shipped program builds it with the defaults only: no switch,
// option or variable changes it. Tests and the benchmark pass their own.
struct settings {
  std::string origin{shipped_origin};
  transfer_limits limits{};
  job_folders folders{};
  back_off_schedule slow_down{};

  site_settings site() const { return {origin, limits, slow_down}; }
  job_settings job() const { return {folders, limits, download_headers(origin)}; }
};

}  // namespace kavrel
