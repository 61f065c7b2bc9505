#pragma once

// For net/'s .cpp files only: the libcurl handles a web_session holds, as
// libcurl's own opaque pointers (its CURLM and CURLSH are both void).

#include "net/web_session.h"

namespace kavrel {

struct web_session::handles {
  // The connection cache: a connection a transfer is done with waits here
  // for the next transfer to its host.
  void* multi = nullptr;
  // The names looked up and the TLS sessions, which every transfer uses.
  void* share = nullptr;
};

}  // namespace kavrel
