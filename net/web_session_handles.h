#pragma once

// For net/'s .cpp files only: the libcurl handles a web_session holds.

#include <curl/curl.h>

#include <memory>

#include "net/web_session.h"

namespace kavrel {

struct multi_deleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct share_deleter {
  void operator()(CURLSH* handle) const { curl_share_cleanup(handle); }
};

struct web_session::handles {
  // The connection cache: a connection a transfer is done with waits here
  // for the next transfer to its host.
  std::unique_ptr<CURLM, multi_deleter> multi;
  // The names looked up and the TLS sessions, which every transfer uses.
  std::unique_ptr<CURLSH, share_deleter> share;
};

}  // namespace kavrel
