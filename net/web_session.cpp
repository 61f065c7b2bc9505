#include "net/web_session.h"

#include <curl/curl.h>

#include <mutex>

#include "net/error.h"
#include "net/web_session_handles.h"

namespace kavrel {

namespace {

// Open connections kept for later transfers: enough for every connection of
// a stream and a page beside them.
constexpr long kept_connections = 16;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

web_session::web_session() : handles_(std::make_unique<handles>()) {
  init_curl_once();
  handles_->multi = curl_multi_init();
  handles_->share = curl_share_init();
  if (!handles_->multi || !handles_->share) {
    curl_multi_cleanup(handles_->multi);
    curl_share_cleanup(handles_->share);
    throw request_error(request_error::failure::other, "", "cannot start the network library");
  }
  CURLM* multi = handles_->multi;
  // Each transfer on a connection of its own: a server that caps the speed of
  // each connection must not see a stream's parts multiplexed over one.
  curl_multi_setopt(multi, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_NOTHING));
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kept_connections);
  CURLSH* share = handles_->share;
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

web_session::~web_session() {
  // The connections first: closing one may still use the shared sessions.
  curl_multi_cleanup(handles_->multi);
  curl_share_cleanup(handles_->share);
}

}  // namespace kavrel
