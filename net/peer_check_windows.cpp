/*
 * Judges the server's certificate with the Windows chain functions at the point where libcurl has
 * a connection but has not yet sent the request. The constructor gives libcurl a callback and a
 * pointer to this object. When called, the callback takes the Schannel session and the host from
 * the easy handle, has the certificate checked, and keeps the reason in refusal_. An empty reason
 * lets the request go out; any other text aborts the transfer.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define SECURITY_WIN32
// winsock2.h before windows.h, as curl.h includes it.
#include <winsock2.h>
// then
#include <windows.h>
// then, as they need it
#include <curl/curl.h>
#include <schannel.h>
#include <security.h>
#include <wincrypt.h>

#include <cstdio>
#include <memory>
#include <string_view>

#include "net/peer_check.h"
#include "platform/platform.h"

namespace kavrel {

namespace {

struct certificate_deleter {
  void operator()(const CERT_CONTEXT* certificate) const {
    CertFreeCertificateContext(certificate);
  }
};
struct chain_deleter {
  void operator()(const CERT_CHAIN_CONTEXT* chain) const { CertFreeCertificateChain(chain); }
};
struct url_deleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
// Text from curl_url_get has to go back through curl_free, not delete.
struct curl_text_deleter {
  void operator()(char* text) const { curl_free(text); }
};

// The host the request goes to, as the certificate must name it.
std::string request_host(CURL* handle) {
  char* address = nullptr;
  // After a redirect this is the address now in use, not the one first set. The text stays
  // libcurl's own, so it is not freed here.
  curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &address);
  if (!address) return {};
  const std::unique_ptr<CURLU, url_deleter> url(curl_url());
  char* host = nullptr;
  if (curl_url_set(url.get(), CURLUPART_URL, address, 0) != CURLUE_OK ||
      curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK)
    return {};
  // The view below points into this text, so its owner must live until the copy is returned.
  const std::unique_ptr<char, curl_text_deleter> owned(host);
  std::string_view name(host);
  // libcurl keeps the brackets in the host part, so "[::1]" becomes "::1" here.
  if (name.size() > 2 && name.front() == '[' && name.back() == ']')  // an IPv6 address
    name = name.substr(1, name.size() - 2);
  return std::string(name);
}

// The CERT_E_ constants are signed HRESULTs while the policy status is a DWORD, hence the casts in
// the labels. A code without a sentence of its own is shown as "0x" and eight hex digits, which
// fit the buffer with their terminator.
std::string describe(DWORD error, const std::string& host) {
  switch (error) {
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
      return "the server's certificate does not lead to a root that this system trusts";
    case static_cast<DWORD>(CERT_E_CHAINING):
      return "the server's certificate chain cannot be completed";
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
      return "the server's certificate is not made out to " + host;
    case static_cast<DWORD>(CERT_E_EXPIRED):
      return "the server's certificate has expired or is not valid yet";
    case static_cast<DWORD>(CERT_E_REVOKED):
      return "the server's certificate has been revoked";
    case static_cast<DWORD>(CERT_E_WRONG_USAGE):
      return "the server's certificate is not meant for a web server";
    default: {
      char code[16];
      std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(error));
      return std::string("the server's certificate was refused (") + code + ")";
    }
  }
}

// Empty when the certificate of the TLS session is trusted for `host`.
std::string check_certificate(CtxtHandle* session, const std::string& host) {
  const CERT_CONTEXT* raw = nullptr;
  if (QueryContextAttributesW(session, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &raw) != SEC_E_OK || !raw)
    return "the server showed no certificate";
  const std::unique_ptr<const CERT_CONTEXT, certificate_deleter> certificate(raw);

  // The usage list takes pointers to non-const char, so the literal is copied into an array that
  // lives until the chain is built.
  char server_use[] = szOID_PKIX_KP_SERVER_AUTH;
  char* uses[] = {server_use};
  CERT_CHAIN_PARA chain_parameters{};
  chain_parameters.cbSize = sizeof chain_parameters;
  chain_parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  chain_parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
  chain_parameters.RequestedUsage.Usage.rgpszUsageIdentifier = uses;
  const CERT_CHAIN_CONTEXT* raw_chain = nullptr;
  // The certificate's own store holds the intermediates the server sent along. Success means only
  // that a chain was built, not that it is trusted; the policy call below decides that.
  if (!CertGetCertificateChain(nullptr, certificate.get(), nullptr, certificate->hCertStore,
                               &chain_parameters, 0, nullptr, &raw_chain))
    return "the server's certificate chain cannot be built";
  const std::unique_ptr<const CERT_CHAIN_CONTEXT, chain_deleter> chain(raw_chain);

  // The policy structure holds a bare pointer to this wide text, so it must outlive the
  // verification.
  std::wstring wide_host = platform::path_from_utf8(host).native();
  HTTPSPolicyCallbackData server{};
  server.cbStruct = sizeof server;
  server.dwAuthType = AUTHTYPE_SERVER;
  server.pwszServerName = wide_host.data();
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &server;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  // The return value says only whether the check could run; its verdict is in status.dwError,
  // where 0 means accepted.
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status))
    return "the server's certificate cannot be checked";
  return status.dwError == 0 ? std::string() : describe(status.dwError, host);
}

}  // namespace

// libcurl keeps the bare pointer to this object, so the object must still be at the same address
// whenever the handle calls back.
peer_check::peer_check(void* handle) : handle_(handle) {
  curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, &peer_check::on_connected);
  curl_easy_setopt(handle, CURLOPT_PREREQDATA, this);
}

int peer_check::on_connected(void* self, char*, char*, int, int) {
  auto& check = *static_cast<peer_check*>(self);
  curl_tlssessioninfo* session = nullptr;
  // internals points to a CtxtHandle only when the backend is Schannel, so this test has to come
  // before the cast below.
  if (curl_easy_getinfo(static_cast<CURL*>(check.handle_), CURLINFO_TLS_SSL_PTR, &session) !=
          CURLE_OK ||
      !session || session->backend != CURLSSLBACKEND_SCHANNEL || !session->internals)
    return CURL_PREREQFUNC_OK;  // no TLS on this connection
  const std::string host = request_host(static_cast<CURL*>(check.handle_));
  check.refusal_ = check_certificate(static_cast<CtxtHandle*>(session->internals), host);
  return check.refusal_.empty() ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

}  // namespace kavrel
