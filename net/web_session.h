#pragma once

#include <memory>
#include <string>

#include "net/transfer_limits.h"

namespace kavrel {

// What the requests of one run share: the open connections, kept alive for
// the next request to the same host, the names looked up, the TLS sessions
// and the certificate authorities, read once. Every page, list and stream of
// the run goes through one, so that a list of a hundred videos does not pay
// a handshake for each request, nor a new connection a read of every
// authority the system trusts. All its transfers run on the thread that
// makes them; it is not for sharing between threads.
class web_session {
 public:
  // `ca_bundle`: a PEM file of the certificate authorities an HTTPS server's
  // certificate must lead to, in UTF-8; empty for the system's own store.
  // On Windows the certificate must lead to a root of the Windows store as
  // well (net/peer_check.h), whatever is given here.
  // `connections_per_host`: what the streams fetched at once may hold
  // (transfer_limits::connections_per_host); all of them are kept open, and
  // one to the pages' host beside them.
  explicit web_session(std::string ca_bundle = {},
                       int connections_per_host = transfer_limits{}.connections_per_host);
  ~web_session();
  web_session(const web_session&) = delete;
  web_session& operator=(const web_session&) = delete;

  // The libcurl handles behind it, for net/'s own use.
  struct handles;
  handles& curl() { return *handles_; }

 private:
  std::unique_ptr<handles> handles_;
};

}  // namespace kavrel
