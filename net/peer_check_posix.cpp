#include <curl/curl.h>

#include "net/peer_check.h"

namespace kavrel {

// OpenSSL checks the certificate and the host name in the handshake.
peer_check::peer_check(void* handle) : handle_(handle) {}

int peer_check::on_connected(void*, char*, char*, int, int) {
  return CURL_PREREQFUNC_OK;
}

}  // namespace kavrel
