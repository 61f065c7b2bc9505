// The libraries as cross-built for Windows, under Wine: libcurl fetches over
// HTTP with its gzip decoding, a certificate that the Windows store does not
// trust is refused (Wine's Schannel does not check it: the peer check does),
// and libxml2 reads a page.

#include <winsock2.h>
#include <ws2tcpip.h>
// after winsock2.h
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <libxml/HTMLparser.h>
#include <libxml/xpath.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "net/peer_check.h"

namespace {

// Answers one request on 127.0.0.1 with `answer`, then closes.
class one_answer_server {
 public:
  explicit one_answer_server(std::string answer) : answer_(std::move(answer)) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 1);
    int length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~one_answer_server() {
    thread_.join();
    closesocket(listener_);
    WSACleanup();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/page"; }
  const std::string& request() const { return request_; }

 private:
  void serve() {
    const SOCKET client = accept(listener_, nullptr, nullptr);
    if (client == INVALID_SOCKET) return;
    char buffer[4096];
    while (request_.find("\r\n\r\n") == std::string::npos) {
      const int n = recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request_.append(buffer, static_cast<std::size_t>(n));
    }
    send(client, answer_.data(), static_cast<int>(answer_.size()), 0);
    shutdown(client, SD_SEND);
    while (recv(client, buffer, sizeof buffer, 0) > 0) {
    }
    closesocket(client);
  }

  std::string answer_;
  std::string request_;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::thread thread_;
};

struct curl_deleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

std::size_t append(char* data, std::size_t size, std::size_t count, void* text) {
  static_cast<std::string*>(text)->append(data, size * count);
  return size * count;
}

struct fetched {
  CURLcode code;
  long status;
  std::string body;
  std::string refusal;  // why the peer check refused the server
};

fetched fetch(const std::string& url, bool verify) {
  std::unique_ptr<CURL, curl_deleter> handle(curl_easy_init());
  std::optional<kavrel::peer_check> check;
  if (verify) check.emplace(handle.get());
  fetched result{};
  curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle.get(), CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(handle.get(), CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
  curl_easy_setopt(handle.get(), CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
  // openssl s_server -www never ends its answer for Wine's Schannel: the
  // page is whole when the time limit ends the transfer.
  curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT, 3L);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &result.body);
  result.code = curl_easy_perform(handle.get());
  curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &result.status);
  if (check) result.refusal = check->refusal();
  return result;
}

TEST(Libcurl, BuiltWithSchannelAndZlib) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  EXPECT_NE(std::string(info->ssl_version).find("Schannel"), std::string::npos)
      << info->ssl_version;
  EXPECT_TRUE(info->features & CURL_VERSION_LIBZ);
}

TEST(Libcurl, FetchesAGzippedPageOverHttp) {
  // "Kavrel" gzipped by Python's gzip module, with a fixed time stamp.
  const std::string gzipped(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff\xf3\x4e\x2c\x2b\x4a\xcd"
      "\x01\x00\x1e\xf4\xa0\x35\x06\x00\x00\x00",
      26);
  one_answer_server server(
      "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 26\r\n"
      "Connection: close\r\n\r\n" +
      gzipped);
  const fetched answer = fetch(server.url(), true);
  EXPECT_EQ(answer.code, CURLE_OK) << curl_easy_strerror(answer.code);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "Kavrel");
  EXPECT_NE(server.request().find("GET /page HTTP/1.1\r\n"), std::string::npos);
}

class Schannel : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* url = std::getenv("KAVREL_UNTRUSTED_HTTPS");
    ASSERT_TRUE(url) << "run beside with_untrusted_https.sh";
    url_ = url;
  }
  std::string url_;
};

TEST_F(Schannel, CertificateThatWinesStoreDoesNotTrustIsRefused) {
  const fetched refused = fetch(url_, true);
  EXPECT_EQ(refused.code, CURLE_ABORTED_BY_CALLBACK) << curl_easy_strerror(refused.code);
  EXPECT_EQ(refused.refusal,
            "the server's certificate does not lead to a root that this system trusts");
  EXPECT_EQ(refused.body, "");
  // The same server without checks answers: the refusal was the certificate,
  // not a TLS stack that cannot talk at all.
  const fetched unchecked = fetch(url_, false);
  EXPECT_EQ(unchecked.status, 200);
  EXPECT_NE(unchecked.body.find("</HTML>"), std::string::npos);
}

TEST(Libxml2, ReadsATitleWithXpath) {
  const std::string page =
      "<html><body><h1 class=\"video-title\" title=\"视频 标题\">x</h1></body></html>";
  htmlDocPtr document =
      htmlReadMemory(page.data(), static_cast<int>(page.size()), nullptr, "UTF-8",
                     HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
  ASSERT_NE(document, nullptr);
  xmlXPathContextPtr context = xmlXPathNewContext(document);
  xmlXPathObjectPtr found = xmlXPathEvalExpression(
      reinterpret_cast<const xmlChar*>("string(//h1[@class='video-title']/@title)"), context);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(found->stringval)), "视频 标题");
  xmlXPathFreeObject(found);
  xmlXPathFreeContext(context);
  xmlFreeDoc(document);
}

}  // namespace
