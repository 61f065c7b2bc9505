#pragma once

#include <string>

namespace kavrel {

// A check of the server's certificate by the system's own store, made once
// the TLS connection stands and before the request is sent. On Linux OpenSSL
// has checked the certificate and the host name during the handshake, and
// this adds nothing. On Windows, Schannel checks them during the handshake
// too; Wine's Schannel does not, so the check is made here once more with
// the Windows certificate functions (chain to a trusted root, valid now,
// naming the host), which hold under Wine as on Windows.
class peer_check {
 public:
  // Arms the check on `handle` (a libcurl easy handle, CURL*) for as long
  // as this object lives.
  explicit peer_check(void* handle);
  peer_check(const peer_check&) = delete;
  peer_check& operator=(const peer_check&) = delete;

  // Why the server was refused, when the transfer ended because of it
  // (CURLE_ABORTED_BY_CALLBACK); empty otherwise.
  const std::string& refusal() const { return refusal_; }

 private:
  static int on_connected(void* self, char*, char*, int, int);

  void* handle_;
  std::string refusal_;
};

}  // namespace kavrel
