#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "net/body_decoder.h"
#include "net/error.h"
#include "net/http.h"
#include "net/text_receiver.h"
#include "net/transfer.h"
#include "site/header_sets.h"
#include "site/video_page.h"
#include "support/brotli.h"
#include "support/gzip.h"
#include "support/media.h"
#include "support/stand_in_site.h"
#include "support/test_limits.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace kavrel {
namespace {

const std::string playinfo =
    "{\"id\":30280,\"baseUrl\":\"http://h/a\",{\"id\":80,\"baseUrl\":\"http://h/v\",";

class PageRead : public ::testing::Test {
 protected:
  web_session web;
  // Reads the page as the commands do, with this test's limits; retries are told to `notices`.
  video_page_result get_download_url(const std::string& url) {
    return kavrel::get_download_url(
        url, {site.origin(), limits}, untitled,
        [this](const retry_notice& notice) { notices.push_back(notice); });
  }

  testing::stand_in_site site;
  transfer_limits limits = testing::test_limits;
  untitled_counter untitled;
  std::vector<retry_notice> notices;
};

TEST_F(PageRead, SendsThePageHeadersAndTakesTheBodyWhateverTheStatus) {
  site.add(
      {.path = "/video/av1", .status = 404, .body = "<span class=\"tit\">Gone</span>" + playinfo});
  const auto result = get_download_url(site.url("/video/av1"));
  EXPECT_EQ(result.title, "Gone");
  EXPECT_EQ(result.audio_url, "http://h/a");
  EXPECT_EQ(result.video_url, "http://h/v");
  const auto requests = site.requests();
  ASSERT_EQ(requests.size(), 1u);  // a 404 is never retried
  // The page header set and nothing else but the Host.
  header_list sent;
  for (const auto& header : requests[0].headers)
    if (header.first != "Host") sent.push_back(header);
  EXPECT_EQ(sent, headers());
}

TEST_F(PageRead, EncodedRedirectedAndOddPagesAreRead) {
  site.add(
      {.path = "/zipped", .body = "<span class=\"tit\">Zipped</span>" + playinfo, .gzip = true});
  site.add({.path = "/video/av2", .redirect_to = "/zipped"});
  EXPECT_EQ(get_download_url(site.url("/video/av2")).title, "Zipped");

  // Pages the parser can make little or nothing of still give a result.
  static constexpr char binary_bytes[] = "\0\xff\xfe<span class=\"tit\">\xc3\x28 bad\x80</span>\0";
  const std::string binary(binary_bytes, sizeof binary_bytes - 1);
  for (const std::string& body : {std::string(), binary, std::string(1000, '\0')}) {
    site.add({.path = "/odd", .body = body});
    const auto result = get_download_url(site.url("/odd"));
    EXPECT_FALSE(result.audio_url);
    EXPECT_FALSE(result.video_url);
  }
}

TEST_F(PageRead, FiftyMegabytePageIsReadWhole) {
  // Far beyond any real page, and beyond the shipped bound: read whole under a larger one.
  limits.largest_page = 64 * 1024 * 1024;
  std::string body = "<html><body><span class=\"tit\">Huge</span>";
  const std::string filler = "<div class=\"x\">" + std::string(200, 'y') + "</div>\n";
  while (body.size() < 50'000'000) body += filler;
  body += "<script>" + playinfo + "</script></body></html>";
  site.add({.path = "/huge", .body = body});
  const auto result = get_download_url(site.url("/huge"));
  EXPECT_EQ(result.title, "Huge");
  EXPECT_EQ(result.video_url, "http://h/v");
}

// A page read keeps at most limits.largest_page bytes, decoded: a small
// gzip or br body that decodes to gigabytes, or a page that never ends,
// stops with an error naming the address instead of filling the memory,
// and a bomb is stopped within one buffer of the decoder, not after all
// that its bytes on the wire make.
TEST_F(PageRead, PagesBeyondTheirBoundStopWithAnError) {
  constexpr std::uint64_t gib = 1024 * 1024 * 1024;
  limits.largest_page = 1024 * 1024;
  site.add({.path = "/bomb",
            .headers = {{"Content-Encoding", "gzip"}},
            .body = testing::detail::deflate_bomb(2 * gib)});
  // Some 26 KB on the wire.
  site.add({.path = "/br-bomb",
            .headers = {{"Content-Encoding", "br"}},
            .body = testing::detail::brotli_bomb(16 * gib)});
  site.add({.path = "/endless",
            .body = "<div class=\"x\">" + std::string(4000, 'y') + "</div>\n",
            .endless = true});
  site.add({.path = "/under", .body = std::string(limits.largest_page, ' '), .gzip = true});
  for (const std::string path : {"/bomb", "/br-bomb", "/endless"}) {
    SCOPED_TRACE(path);
    try {
      get_download_url(site.url(path));
      ADD_FAILURE() << "no error";
    } catch (const request_error& error) {
      EXPECT_EQ(error.kind(), request_error::failure::too_large);
      EXPECT_EQ(error.address(), site.url(path));
    }
    EXPECT_EQ(site.hits(path), 1u);  // not worth another try
  }
  for (const std::string path : {"/bomb", "/br-bomb"}) {
    SCOPED_TRACE(path);
    text_answer answer;
    text_receiver receiver(answer, limits, false);
    EXPECT_EQ(run_try(web, site.url(path), headers(), limits, {}, receiver).end.outcome,
              try_outcome::too_large);
    EXPECT_GT(receiver.decoded(), limits.largest_page);
    EXPECT_LE(receiver.decoded(), limits.largest_page + body_decoder::output_size);
    EXPECT_LE(answer.body.size(), limits.largest_page);
  }
  EXPECT_EQ(fetch_text(web, site.url("/under"), headers(), limits, {}).body.size(), limits.largest_page);
}

// Each fault gets its own kind, so that the report says what happened.
TEST_F(PageRead, BrokenAnswersAreToldApart) {
  using failure = request_error::failure;
  std::string page = "<span class=\"tit\">T</span>";
  for (int line = 0; page.size() < 20000; ++line) page += std::to_string(line * 7919) + "\n";
  const std::string encoded = testing::detail::gzip(page);
  std::string corrupt = encoded;
  corrupt[corrupt.size() - 6] ^= 0x5a;  // the checksum in the trailer
  site.add({.path = "/corrupt", .headers = {{"Content-Encoding", "gzip"}}, .body = corrupt});
  site.add({.path = "/cut-gzip", .body = page, .gzip = true, .gzip_cut_to = encoded.size() / 2});
  const std::string br = testing::detail::brotli(page);
  site.add({.path = "/cut-br",
            .headers = {{"Content-Encoding", "br"}},
            .body = br.substr(0, br.size() / 2)});
  site.add({.path = "/br-of-gzip", .headers = {{"Content-Encoding", "br"}}, .body = encoded});
  site.add({.path = "/short", .headers = {{"Content-Length", "50000"}}, .body = page});
  site.add({.path = "/not-http", .raw_answer = "SSH-2.0-OpenSSH_9.2\r\n"});
  site.add({.path = "/unknown-encoding", .headers = {{"Content-Encoding", "zz"}}, .body = page});
  struct fault {
    std::string url;
    failure kind;
    std::size_t hits;  // of its path on the site
  };
  const std::vector<fault> faults = {
      {site.url("/corrupt"), failure::bad_encoding, 1},
      {site.url("/cut-gzip"), failure::short_body, 5},
      {site.url("/cut-br"), failure::short_body, 5},
      {site.url("/br-of-gzip"), failure::bad_encoding, 1},
      {site.url("/short"), failure::short_body, 5},
      {site.url("/not-http"), failure::not_http, 1},
      {site.url("/unknown-encoding"), failure::unknown_encoding, 1},
      {"http://127.0.0.1:99999/x", failure::bad_address, 0},
      {"http://exa mple.com/x", failure::bad_address, 0},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.url);
    const std::size_t before = site.requests().size();
    try {
      fetch_text(web, f.url, headers(), limits, {});
      ADD_FAILURE() << "no error";
    } catch (const request_error& error) {
      EXPECT_EQ(error.kind(), f.kind) << error.what();
      EXPECT_EQ(error.address(), f.url);
    }
    EXPECT_EQ(site.requests().size() - before, f.hits);
  }
  // A gzip or br page that is whole is read as it was before it was encoded.
  site.add({.path = "/gzip", .body = page, .gzip = true});
  EXPECT_EQ(fetch_text(web, site.url("/gzip"), headers(), limits, {}).body, page);
  site.add({.path = "/br", .headers = {{"Content-Encoding", "br"}}, .body = br});
  EXPECT_EQ(fetch_text(web, site.url("/br"), headers(), limits, {}).body, page);
}

TEST_F(PageRead, FailedConnectionsAreRetriedThenReported) {
  site.add({.path = "/flaky",
            .body = "<span class=\"tit\">Back</span>",
            .close_before_headers = true,
            .faulty_requests = 2});
  EXPECT_EQ(get_download_url(site.url("/flaky")).title, "Back");
  EXPECT_EQ(site.hits("/flaky"), 3u);

  int retries = 0;
  try {
    fetch_text(web, "http://127.0.0.1:9/video/av1", headers(), limits,
               [&](const retry_notice&) { ++retries; });
    ADD_FAILURE() << "no error";
  } catch (const request_error& error) {
    EXPECT_EQ(error.address(), "http://127.0.0.1:9/video/av1");
    EXPECT_EQ(error.kind(), request_error::failure::connect_failed);
  }
  EXPECT_EQ(retries, 4);
}

TEST_F(PageRead, EveryRetryIsToldBeforeItsPauseWithWhatFailed) {
  // Each pause is asked for once its retry has been told, and doubles from
  // the first.
  std::vector<std::size_t> told_before_pause;
  testing::pause_recorder pauses([&] { told_before_pause.push_back(notices.size()); });
  limits.sleep = pauses.sleeper();
  site.add({.path = "/busy",
            .status = 503,
            .body = "<span class=\"tit\">Busy</span>",
            .faulty_requests = 2,
            .status_after_faults = 200});
  EXPECT_EQ(get_download_url(site.url("/busy")).title, "Busy");
  ASSERT_EQ(notices.size(), 2u);
  for (int retry = 1; retry <= 2; ++retry) {
    const retry_notice& notice = notices[static_cast<std::size_t>(retry - 1)];
    EXPECT_EQ(notice.reason, retry_reason::server_error);
    EXPECT_EQ(notice.address, site.url("/busy"));
    EXPECT_EQ(notice.message, site.url("/busy") + " answered 503");
    EXPECT_EQ(notice.retry, retry);
    EXPECT_EQ(notice.most, 4);
    EXPECT_EQ(notice.pause, limits.first_retry_pause * retry);  // 20 ms, then 40 ms
  }
  using std::chrono::milliseconds;
  EXPECT_EQ(pauses.asked(), (std::vector<milliseconds>{milliseconds(20), milliseconds(40)}));
  EXPECT_EQ(told_before_pause, (std::vector<std::size_t>{1, 2}));

  // A server error that lasts: the last answer is taken as it is, after four
  // pauses and no fifth.
  site.add({.path = "/down", .status = 503, .body = "<span class=\"tit\">Down</span>"});
  notices.clear();
  testing::pause_recorder more_pauses;
  limits.sleep = more_pauses.sleeper();
  EXPECT_EQ(get_download_url(site.url("/down")).title, "Down");
  EXPECT_EQ(notices.size(), 4u);
  EXPECT_EQ(site.hits("/down"), 5u);
  EXPECT_EQ(more_pauses.asked(), (std::vector<milliseconds>{milliseconds(20), milliseconds(40),
                                                            milliseconds(80), milliseconds(160)}));

  // The tries are the limits' to say.
  site.add({.path = "/down-too", .status = 503, .body = "<span class=\"tit\">Down</span>"});
  notices.clear();
  limits.attempts = 2;
  EXPECT_EQ(get_download_url(site.url("/down-too")).title, "Down");
  EXPECT_EQ(site.hits("/down-too"), 2u);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices.front().most, 1);
}

TEST_F(PageRead, FollowsAsManyRedirectsAsItsLimitsAllow) {
  site.add({.path = "/first", .redirect_to = "/second"});
  site.add({.path = "/second", .redirect_to = "/page"});
  site.add({.path = "/page", .body = "<span class=\"tit\">Moved twice</span>"});
  limits.redirects = 2;
  EXPECT_EQ(get_download_url(site.url("/first")).title, "Moved twice");
  limits.redirects = 1;
  try {
    get_download_url(site.url("/first"));
    ADD_FAILURE() << "a second redirect was followed";
  } catch (const request_error& error) {
    EXPECT_EQ(error.kind(), request_error::failure::redirects);
    EXPECT_EQ(error.address(), site.url("/first"));
  }
}

TEST_F(PageRead, FailureKindAndAddressAreKeptApartFromTheMessage) {
  try {
    get_download_url("http://127.0.0.1:9/video/av1");
    ADD_FAILURE() << "no error";
  } catch (const request_error& error) {
    EXPECT_EQ(error.kind(), request_error::failure::connect_failed);
    EXPECT_EQ(error.address(), "http://127.0.0.1:9/video/av1");
    EXPECT_FALSE(error.detail().empty());
    EXPECT_EQ(notices.size(), 4u);
    EXPECT_EQ(notices.front().reason, retry_reason::connect_failed);
  }
  try {
    get_download_url("ftp://127.0.0.1/x");
    ADD_FAILURE() << "no error";
  } catch (const request_error& error) {
    EXPECT_EQ(error.kind(), request_error::failure::refused_scheme);
  }
}

TEST_F(PageRead, StalledPageTimesOut) {
  // The server stays silent far longer than the stall limit (until the site
  // stops): only the time-out can end the first try.
  limits.connect = limits.stall = std::chrono::milliseconds(1000);
  site.add({.path = "/slow",
            .body = "<span class=\"tit\">Late</span>",
            .stall_after_headers = std::chrono::minutes(5),
            .faulty_requests = 1});
  EXPECT_EQ(get_download_url(site.url("/slow")).title, "Late");
  EXPECT_EQ(site.hits("/slow"), 2u);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].reason, retry_reason::stalled) << notices[0].message;
}

TEST_F(PageRead, SlowButMovingTransferIsNeverCut) {
  limits.connect = limits.stall = std::chrono::milliseconds(2000);
  // A byte every 100 ms, 3.2 s in all: longer than the stall limit, never
  // silent for a twentieth of it.
  site.add({.path = "/trickle",
            .body = "<span class=\"tit\">Trickle</span>",
            .write_size = 1,
            .write_pause = std::chrono::milliseconds(100)});
  EXPECT_EQ(get_download_url(site.url("/trickle")).title, "Trickle");
  EXPECT_EQ(site.hits("/trickle"), 1u);
  EXPECT_TRUE(notices.empty());
}

#ifdef _WIN32
// Under Wine a test cannot start and stop a Linux program itself: the server
// is started beside the test by tests/windows/with_untrusted_https.sh.
class untrusted_https_server {
 public:
  explicit untrusted_https_server(const std::filesystem::path&) {
    const char* url = std::getenv("KAVREL_UNTRUSTED_HTTPS");
    if (!url) throw std::runtime_error("KAVREL_UNTRUSTED_HTTPS is not set");
    url_ = url;
  }
  std::string url() const { return url_; }

 private:
  std::string url_;
};
#else
// An HTTPS server whose certificate no one trusts, made with the openssl tool.
// The server takes a free port itself and says which on its output.
class untrusted_https_server {
 public:
  explicit untrusted_https_server(const std::filesystem::path& dir) {
    const auto key = (dir / "key.pem").string(), cert = (dir / "cert.pem").string();
    const auto made = testing::run_and_capture({"openssl", "req", "-x509", "-newkey", "rsa:2048",
                                                "-nodes", "-keyout", key, "-out", cert, "-days",
                                                "2", "-subj", "/CN=127.0.0.1"});
    if (made.exit_code != 0) throw std::runtime_error("openssl req failed: " + made.err);
    std::vector<std::string> args = {"openssl", "s_server", "-www", "-accept", "127.0.0.1:0",
                                     "-cert",   cert,       "-key", key};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
    output_ = ends[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const int spawned = posix_spawnp(&pid_, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (spawned != 0) throw std::runtime_error("cannot start openssl s_server");
    port_ = read_port();
  }
  ~untrusted_https_server() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    ::close(output_);
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  // Reads the server's output up to its "ACCEPT 127.0.0.1:PORT" line, which
  // it writes once it listens. The output stays open, unread, while the
  // server runs: it writes nothing more of note.
  int read_port() const {
    std::string seen;
    const std::string accept = "ACCEPT 127.0.0.1:";
    for (;;) {
      pollfd ready{output_, POLLIN, 0};
      if (::poll(&ready, 1, 60'000) != 1)
        throw std::runtime_error("openssl s_server said nothing for a minute: " + seen);
      char piece[256];
      const ssize_t got = ::read(output_, piece, sizeof piece);
      if (got <= 0) throw std::runtime_error("openssl s_server ended: " + seen);
      seen.append(piece, static_cast<std::size_t>(got));
      const auto at = seen.find(accept);
      if (at == std::string::npos) continue;
      const auto end = seen.find('\n', at);
      if (end == std::string::npos) continue;
      return std::stoi(seen.substr(at + accept.size(), end - at - accept.size()));
    }
  }
  pid_t pid_ = 0;
  int output_ = -1;
  int port_ = 0;
};
#endif

TEST(Https, UntrustedCertificateIsRefused) {
  web_session web;
  const auto dir = std::filesystem::temp_directory_path() /
                   ("kavrel-tls-" + std::to_string(std::random_device()()));
  std::filesystem::create_directories(dir);
  // Gone however the test ends, also when the server cannot be started.
  const struct removed_at_end {
    std::filesystem::path path;
    ~removed_at_end() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } folder{dir};
  {
    untrusted_https_server server(dir);
    try {
      fetch_text(web, server.url(), headers(), testing::test_limits, {});
      ADD_FAILURE() << "an untrusted certificate was accepted";
    } catch (const request_error& error) {
      EXPECT_EQ(error.address(), server.url());
      EXPECT_EQ(error.kind(), request_error::failure::certificate) << error.what();
    }
    // A stream from there never reaches its sink, and a refused certificate
    // is not worth retrying.
    struct recording_sink : stream_sink {
      bool reached = false;
      void begin(std::uint64_t, bool) override { reached = true; }
      void write(std::uint64_t, std::string_view, std::uint64_t) override { reached = true; }
    } sink;
    int retries = 0;
    EXPECT_THROW(fetch_stream(web, server.url(), download_headers("https://127.0.0.1"), sink,
                              testing::test_limits, [&](const retry_notice&) { ++retries; }),
                 request_error);
    EXPECT_FALSE(sink.reached);
    EXPECT_EQ(retries, 0);
  }
}

}  // namespace
}  // namespace kavrel
