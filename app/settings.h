#pragma once

#include <string>
#include <utility>

#include "job/settings.h"
#include "net/transfer_limits.h"
#include "site/header_sets.h"
#include "site/settings.h"

namespace kavrel {

// Every fixed value of the program reaches the code through this one value,
// whose defaults are the shipped values: the origin (site/settings.h); the
// limits of a request, its tries, its redirects and its retry pauses
// (transfer_limits, net/transfer_limits.h); the download folder and the
// join's wait (job_folders and job_settings, job/settings.h); the authorities
// HTTPS servers are checked against (net/web_session.h). The shipped
// program builds it with the defaults only: no switch, option or variable
// changes it. Tests and the benchmark pass their own.
struct settings {
  std::string origin{shipped_origin};
  transfer_limits limits{};
  job_folders folders{};
  back_off_schedule slow_down{};

  // The certificate authorities HTTPS servers must prove themselves to: a
  // PEM file, or empty (as shipped) for the system's own store.
  std::string ca_bundle{};

  // One for all the requests of the run: pages and streams to the same host
  // go over the same connections. Made with ca_bundle, so a value that names
  // its own bundle when it is made gets a session that trusts it.
  std::shared_ptr<web_session> web =
      std::make_shared<web_session>(ca_bundle, limits.connections_per_host);

  site_settings site() const { return {origin, limits, slow_down, web}; }
  // `listener` is told of each job's phases.
  job_settings job(job_listener listener = {}) const {
    return {.folders = folders,
            .limits = limits,
            .stream_headers = download_headers(origin),
            .listener = std::move(listener),
            .web = web};
  }
};

}  // namespace kavrel
