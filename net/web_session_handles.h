#pragma once

// For net/'s .cpp files only: the libcurl handles a web_session holds, as
// libcurl's own opaque pointers (its CURLM, CURLSH and CURL are all void).

#include <string>

#include "net/web_session.h"

namespace kavrel {

struct web_session::handles {
  // The connection cache: a connection a transfer is done with waits here
  // for the next transfer to its host. It also keeps the certificate
  // authorities, read at the first TLS connection of the run.
  void* multi = nullptr;
  // The names looked up and the TLS sessions, which every transfer uses.
  void* share = nullptr;
  // The PEM file given, or empty for the system's store.
  std::string ca_bundle;
  // Whether libcurl's folder of authorities is left out, so that it keeps
  // the authorities it read for the whole run.
  bool bundle_alone = false;

  // Makes `easy` (a CURL*) one of the session's transfers.
  void enlist(void* easy) const;
};

}  // namespace kavrel
