#pragma once

#include <memory>

namespace kavrel {

// What the requests of one run share: the open connections, kept alive for
// the next request to the same host, the names looked up and the TLS
// sessions. Every page, list and stream of the run goes through one, so that
// a list of a hundred videos does not pay a handshake for each request. All
// its transfers run on the thread that makes them; it is not for sharing
// between threads.
class web_session {
 public:
  web_session();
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
