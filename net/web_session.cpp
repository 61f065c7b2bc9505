#include "net/web_session.h"

#include <curl/curl.h>

#include <filesystem>
#include <mutex>
#include <utility>

#include "net/error.h"
#include "net/web_session_handles.h"

namespace kavrel {

namespace {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Whether libcurl was built with a bundle of the system's authorities that
// is there: then its folder of them (Debian's libcurl has both, the folder
// holding the same certificates one a file) can be left out.
bool system_bundle_present() {
  CURL* probe = curl_easy_init();
  if (!probe) return false;
  char* bundle = nullptr;
  curl_easy_getinfo(probe, CURLINFO_CAINFO, &bundle);
  std::error_code error;
  const bool present = bundle && *bundle && std::filesystem::is_regular_file(bundle, error);
  curl_easy_cleanup(probe);
  return present;
}

}  // namespace

void web_session::handles::enlist(void* easy) const {
  curl_easy_setopt(easy, CURLOPT_SHARE, share);
  if (!ca_bundle.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, ca_bundle.c_str());
  // libcurl keeps the authorities it read on the multi handle, for every
  // later connection, only when no folder of them is set; with the folder,
  // each new TLS connection read and parsed the whole bundle again, 50 to
  // 100 ms on the one thread while the other connections waited.
  if (bundle_alone) curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
}

web_session::web_session(std::string ca_bundle, int connections_per_host)
    : handles_(std::make_unique<handles>()) {
  init_curl_once();
  handles_->bundle_alone = !ca_bundle.empty() || system_bundle_present();
  handles_->ca_bundle = std::move(ca_bundle);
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
  // Open connections kept for later transfers: every connection the streams
  // of a video may hold at once, and the pages' beside them.
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(connections_per_host) + 1);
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
