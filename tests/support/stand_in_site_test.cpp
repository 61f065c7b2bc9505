/*
 * Runs an in-process HTTP server against a real libcurl client and checks that each configured row
 * produces the bytes, headers and failures it promises. A test adds rows to a site, sends requests
 * through fetch, then compares the curl result code, status, body and headers, and sometimes the
 * hit counts the site kept. Rows must be added before the request that needs them, and fault
 * counts advance with each hit, so the order of the fetch calls within a test matters. Large
 * bodies come from a seeded generator, so a test can compare received bytes with the expected
 * prefix or tail. Raw sockets stand in for clients that stall, and the last tests exercise the
 * media and process helpers.
 */
#include "support/stand_in_site.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>

#include "support/media.h"
#include "support/sockets.h"
#include "support/unique_fd.h"

namespace kavrel::testing {
namespace {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

// Per-request client settings; a default-constructed value gives a plain GET without decoding,
// redirects or a stall limit.
struct fetch_options {
  std::vector<std::string> headers{};
  bool decode = false;  // let curl undo Content-Encoding
  bool follow = false;
  long low_speed_seconds = 0;  // abort below 1 byte/s for this long
};

// Outcome of one transfer. After a failure, body and head still hold whatever arrived before it,
// which the fault tests rely on.
struct fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string head;  // raw header block(s) as received
  clock::duration took{};

  // Scans head line by line and compares names without regard to case. The colon must sit exactly
  // at name.size(), so a longer header sharing the prefix is skipped, as is a line without a
  // colon. For "X-Row: one" the colon is at 5 and the value starts at 7, so one space after the
  // colon is expected. An absent header gives nullopt, which differs from an empty value.
  std::optional<std::string> header(std::string_view name) const {
    std::size_t at = 0;
    std::optional<std::string> found;
    while (at < head.size()) {
      const auto eol = head.find("\r\n", at);
      const std::string_view line = std::string_view(head).substr(at, eol - at);
      // An unterminated last line moves the position to the end, so the loop stops instead of
      // wrapping round on npos + 2.
      at = eol == std::string::npos ? head.size() : eol + 2;
      const auto colon = line.find(':');
      if (colon == std::string_view::npos || colon != name.size()) continue;
      if (strncasecmp(line.data(), name.data(), name.size()) != 0) continue;
      found = std::string(line.substr(colon + 2));  // the last one wins, as after a redirect
    }
    return found;
  }
};

// Serves as both body and header callback, with the target string as its sink. It must return the
// full byte count, because curl takes any other number as a write error and aborts the transfer.
std::size_t append_to(char* data, std::size_t size, std::size_t n, void* sink) {
  static_cast<std::string*>(sink)->append(data, size * n);
  return size * n;
}

// Performs one blocking request on a fresh curl handle, so no connection or setting carries over
// between calls. Transfer errors are returned in code rather than thrown, since many tests expect
// them.
fetched fetch(const std::string& url, const fetch_options& o = {}) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list(nullptr, curl_slist_free_all);
  // curl_slist_append returns the head of the extended list, usually the same pointer it was
  // given. Ownership is released first, because reset would otherwise free the nodes the new head
  // still refers to.
  for (const auto& h : o.headers) list.reset(curl_slist_append(list.release(), h.c_str()));
  fetched f;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // A proxy from the environment must never see, or forward, traffic meant for loopback.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  // Keeps curl from using signals for timeouts, which matters in a process that also runs the
  // site's threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Caps the whole transfer at 20 seconds, so a server that never finishes gives a timeout result
  // instead of a hang.
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_to);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &f.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, append_to);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &f.head);
  // Makes curl both request compression and undo it. Without this option body keeps the encoded
  // bytes, which the gzip test measures.
  if (o.decode) curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  if (o.follow) curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  if (o.low_speed_seconds > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, o.low_speed_seconds);
  }
  const auto start = clock::now();
  f.code = curl_easy_perform(c);
  f.took = clock::now() - start;
  // Stays 0 when no response line arrived; after followed redirects it is the status of the last
  // response.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &f.status);
  return f;
}

// Incompressible, position-dependent bytes: a misplaced or lost piece cannot go unnoticed.
std::string pattern(std::size_t n) {
  // The fixed seed makes equal sizes yield equal bytes on every run. Each step writes one 32-bit
  // word, and the last copy is shortened to fit: for a size of 3 MiB + 17, the final step copies a
  // single byte.
  std::string s(n, '\0');
  std::mt19937 gen(7);
  for (std::size_t i = 0; i < n; i += 4) {
    const std::uint32_t word = gen();
    std::memcpy(s.data() + i, &word, std::min<std::size_t>(4, n - i));
  }
  return s;
}

// Owns a randomly named folder under the system's temporary directory and removes it with its
// contents on destruction.
class temp_dir {
 public:
  temp_dir() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() / ("kavrel-site-" + std::to_string(random()));
    // create_directory returns false for a folder that already exists; throwing then keeps the
    // destructor from deleting a folder this object did not create.
    if (!std::filesystem::create_directory(path_)) throw std::runtime_error("folder exists");
  }
  ~temp_dir() {
    // The error_code overload reports failure without throwing, as an exception leaving a
    // destructor would end the process.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// GoogleTest builds a new fixture for each test, so every test starts with a site that has no rows
// and no recorded hits.
class StandInSiteTest : public ::testing::Test {
 protected:
  stand_in_site site;
};

TEST_F(StandInSiteTest, ServesRowAndRecordsRequestAsSent) {
  // The explicit length 17 keeps the embedded zero byte (6 + 1 + 3 + 7); building the string from
  // the literal alone would stop after "<html>".
  site.add({.path = "/video/av170001?p=2",
            .status = 201,
            .headers = {{"Content-Type", "text/html"}, {"X-Row", "one"}},
            .body = std::string("<html>\0bin</html>", 17)});

  const auto f = fetch(site.url("/video/av170001?p=2"), {.headers = {"X-First: 1", "x-second: 2"}});

  ASSERT_EQ(f.code, CURLE_OK);
  EXPECT_EQ(f.status, 201);
  EXPECT_EQ(f.body, std::string("<html>\0bin</html>", 17));
  EXPECT_EQ(f.header("Content-Type"), "text/html");
  EXPECT_EQ(f.header("X-Row"), "one");
  EXPECT_EQ(f.header("Content-Length"), "17");

  const auto reqs = site.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/video/av170001?p=2");
  std::vector<std::string> names;
  for (const auto& [name, value] : reqs[0].headers) names.push_back(name);
  // curl adds headers of its own, so the first custom one is searched for instead of assumed at a
  // fixed index. The check on first + 1 guards the read of first[1].
  const auto first = std::find(names.begin(), names.end(), "X-First");
  ASSERT_NE(first, names.end());
  ASSERT_NE(first + 1, names.end());
  EXPECT_EQ(first[1], "x-second");  // order and spelling kept
  EXPECT_EQ(site.hits("/video/av170001?p=2"), 1u);
  EXPECT_EQ(site.hits("/video/av170001"), 0u);  // the query is part of the target
}

TEST_F(StandInSiteTest, UnknownPathIs404WithLength) {
  const auto f = fetch(site.url("/nowhere"));
  ASSERT_EQ(f.code, CURLE_OK);
  EXPECT_EQ(f.status, 404);
  EXPECT_FALSE(f.body.empty());
  EXPECT_EQ(f.header("Content-Length"), std::to_string(f.body.size()));
  EXPECT_EQ(site.hits("/nowhere"), 1u);
}

// Each row allows one faulty hit. The second fetch is cut again only because adding the row reset
// its count; had the count carried over, that fetch would have succeeded.
TEST_F(StandInSiteTest, LaterRowReplacesEarlierAndRestartsItsFaults) {
  site.add({.path = "/p", .body = "old body", .cut_after = 2, .faulty_requests = 1});
  EXPECT_EQ(fetch(site.url("/p")).code, CURLE_PARTIAL_FILE);
  site.add({.path = "/p", .body = "new body", .cut_after = 2, .faulty_requests = 1});
  EXPECT_EQ(fetch(site.url("/p")).code, CURLE_PARTIAL_FILE);
  const auto f = fetch(site.url("/p"));
  EXPECT_EQ(f.code, CURLE_OK);
  EXPECT_EQ(f.body, "new body");
}

TEST_F(StandInSiteTest, StatusAfterFaultsAnswersTheLaterHitsWholeWithoutRanges) {
  site.add({.path = "/p",
            .body = "0123456789",
            .honour_range = true,
            .cut_after = 3,
            .faulty_requests = 1,
            .status_after_faults = 403});
  // This fetch uses up the single faulty hit. The next one asks for bytes from 3 on, yet gets all
  // ten bytes with status 403 and no Content-Range.
  EXPECT_EQ(fetch(site.url("/p")).code, CURLE_PARTIAL_FILE);
  const auto refused = fetch(site.url("/p"), {.headers = {"Range: bytes=3-"}});
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "0123456789");
  EXPECT_FALSE(refused.header("Content-Range"));
}

TEST_F(StandInSiteTest, GzipIsDecodableAndLengthIsTheEncodedSize) {
  const std::string page(5000, 'k');
  site.add({.path = "/page", .body = page, .gzip = true});

  const auto decoded = fetch(site.url("/page"), {.decode = true});
  ASSERT_EQ(decoded.code, CURLE_OK);
  EXPECT_EQ(decoded.body, page);

  // Without decoding the client sees the encoded body, so its size can be compared with
  // Content-Length. 5000 equal letters compress well, which makes the smaller-than-page check
  // dependable.
  const auto raw = fetch(site.url("/page"));
  ASSERT_EQ(raw.code, CURLE_OK);
  EXPECT_EQ(raw.header("Content-Encoding"), "gzip");
  ASSERT_GE(raw.body.size(), 2u);
  EXPECT_EQ(raw.body.substr(0, 2), "\x1f\x8b");
  EXPECT_LT(raw.body.size(), page.size());
  EXPECT_EQ(raw.header("Content-Length"), std::to_string(raw.body.size()));
}

// One parameter set: the row's fault, the client settings, and the curl code and body size
// expected. The test fills in the row's path and body itself.
struct fault_case {
  const char* name;
  route row;
  fetch_options client;
  CURLcode expected;
  std::size_t bytes_received;
};

// Keeps test names and failure output readable instead of a hex dump of the row.
void PrintTo(const fault_case& c, std::ostream* os) {
  *os << c.name;
}

class FaultTest : public ::testing::TestWithParam<fault_case> {};

// Larger than the kernel's loopback send buffer (up to 4 MiB), so a reset that does not wait
// for queued bytes to be delivered first would visibly lose some of them.
// Made on first use: every test runs in its own process under ctest.
const std::string& stream() {
  // A 12 MiB body built once and shared by reference, so both the served row and the later
  // comparison use the same bytes.
  static const std::string bytes = pattern(12 << 20);
  return bytes;
}

TEST_P(FaultTest, ClientSeesTheFaultAfterExactlyTheSentBytes) {
#ifdef _WIN32
  if (GetParam().row.reset_after)
    GTEST_SKIP() << "Wine ends a socket closed with SO_LINGER 0 with a FIN, not a reset";
#endif
  stand_in_site site;
  // GetParam returns a const reference, so the row is copied before its path and body are set.
  route row = GetParam().row;
  row.path = "/stream";
  row.body = stream();
  site.add(row);

  const auto f = fetch(site.url("/stream"), GetParam().client);

  EXPECT_EQ(f.code, GetParam().expected) << curl_easy_strerror(f.code);
  EXPECT_EQ(f.body.size(), GetParam().bytes_received);
  EXPECT_TRUE(f.body == stream().substr(0, f.body.size()));  // not EXPECT_EQ: megabytes
}

// The expected sizes follow from the 12 MiB body. "cut" and "reset" both stop at 8 MiB, but a FIN
// short of the announced length reads as a partial file, while a reset is a receive error.
// "length_lies" announces 16 MiB and delivers all 12, so curl also reports a partial file. In
// "stall" the client gives up after about one second below 1 byte/s, well before the server's ten
// seconds of silence end.
INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTest,
    ::testing::Values(
        fault_case{"cut", {.cut_after = 8 << 20}, {}, CURLE_PARTIAL_FILE, 8 << 20},
        fault_case{"reset", {.reset_after = 8 << 20}, {}, CURLE_RECV_ERROR, 8 << 20},
        fault_case{"length_lies",
                   {.headers = {{"Content-Length", std::to_string(16 << 20)}}},
                   {},
                   CURLE_PARTIAL_FILE,
                   12 << 20},
        fault_case{
            "close_before_headers", {.close_before_headers = true}, {}, CURLE_GOT_NOTHING, 0},
        fault_case{"stall",
                   {.stall_after_headers = 10s},
                   {.low_speed_seconds = 1},
                   CURLE_OPERATION_TIMEDOUT,
                   0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StandInSiteTest, FaultHitsOnlyTheFirstFaultyRequests) {
  site.add({.path = "/v", .body = "0123456789", .cut_after = 3, .faulty_requests = 1});
  const auto first = fetch(site.url("/v"));
  EXPECT_EQ(first.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(first.body, "012");
  const auto second = fetch(site.url("/v"));
  EXPECT_EQ(second.code, CURLE_OK);
  EXPECT_EQ(second.body, "0123456789");
  EXPECT_EQ(site.hits("/v"), 2u);
}

TEST_F(StandInSiteTest, RangeAnswers) {
  // A content_range of nullopt means the header must be absent, which works because header() also
  // returns nullopt for a missing name.
  struct row {
    bool honour;
    const char* range;
    long status;
    std::string body;
    std::optional<std::string> content_range;
  };
  // Range ends are inclusive, so 2-4 is three bytes. Offset 10 is one past the last byte of a
  // ten-byte body, hence 416 with an empty body. A row that ignores ranges answers 200 with
  // everything.
  const row rows[] = {
      {true, "bytes=4-", 206, "456789", "bytes 4-9/10"},
      {true, "bytes=2-4", 206, "234", "bytes 2-4/10"},
      {true, "bytes=10-", 416, "", "bytes */10"},
      {false, "bytes=4-", 200, "0123456789", std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.range) + (r.honour ? " honoured" : " ignored"));
    // Adding the same path again on each pass replaces the previous row, so the cases do not
    // affect one another.
    site.add({.path = "/r", .body = "0123456789", .honour_range = r.honour});
    const auto f = fetch(site.url("/r"), {.headers = {std::string("Range: ") + r.range}});
    ASSERT_EQ(f.code, CURLE_OK);
    EXPECT_EQ(f.status, r.status);
    EXPECT_EQ(f.body, r.body);
    EXPECT_EQ(f.header("Content-Range"), r.content_range);
    EXPECT_EQ(f.header("Content-Length"), std::to_string(r.body.size()));
  }
}

TEST_F(StandInSiteTest, Redirect) {
  site.add({.path = "/old", .status = 200, .body = "ignored", .redirect_to = site.url("/new")});
  site.add({.path = "/new", .body = "landed"});

  const auto raw = fetch(site.url("/old"));
  EXPECT_EQ(raw.status, 302);
  EXPECT_EQ(raw.header("Location"), site.url("/new"));

  const auto followed = fetch(site.url("/old"), {.follow = true});
  ASSERT_EQ(followed.code, CURLE_OK);
  EXPECT_EQ(followed.body, "landed");
  // The raw fetch and the followed one both hit the old path, but only the followed one went on to
  // the new path.
  EXPECT_EQ(site.hits("/old"), 2u);
  EXPECT_EQ(site.hits("/new"), 1u);
}

TEST_F(StandInSiteTest, BodyFileWholeAndRanged) {
  temp_dir dir;
  const std::string bytes = pattern(3 * 1024 * 1024 + 17);
  const auto file = dir.path() / "stream.bin";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the site reads it.
  std::ofstream(file, std::ios::binary) << bytes;
  site.add({.path = "/file", .body_file = file, .honour_range = true});

  const auto whole = fetch(site.url("/file"));
  ASSERT_EQ(whole.code, CURLE_OK);
  EXPECT_TRUE(whole.body == bytes);  // not EXPECT_EQ: a failure would print megabytes

  // The odd offset leaves 2,145,744 of the 3,145,745 bytes, so the tail matches only if reading
  // starts at the exact byte.
  const auto rest = fetch(site.url("/file"), {.headers = {"Range: bytes=1000001-"}});
  ASSERT_EQ(rest.code, CURLE_OK);
  EXPECT_EQ(rest.status, 206);
  EXPECT_TRUE(rest.body == bytes.substr(1000001));

  // Adding a row for a file that does not exist is accepted; the problem shows only when the row
  // is requested, as a 500.
  site.add({.path = "/missing", .body_file = dir.path() / "absent.bin"});
  EXPECT_EQ(fetch(site.url("/missing")).status, 500);
}

TEST_F(StandInSiteTest, PacedBodyWithoutLengthEndsAtClose) {
  const std::string body = pattern(5000);
  // 5000 bytes in pieces of 1000 make five writes. With no length sent, curl takes the close of
  // the connection as the normal end of the body, hence CURLE_OK.
  site.add({.path = "/slow",
            .body = body,
            .send_length = false,
            .write_size = 1000,
            .write_pause = 20ms});
  const auto f = fetch(site.url("/slow"));
  ASSERT_EQ(f.code, CURLE_OK);
  EXPECT_EQ(f.body, body);
  EXPECT_EQ(f.header("Content-Length"), std::nullopt);
  EXPECT_GE(f.took, 80ms);  // four pauses between five pieces
}

// Opens a raw connection and, if `request` is non-empty, sends it and waits for the first
// bytes of the answer.
unique_socket raw_client(const stand_in_site& site, const std::string& request) {
  // The port follows the last colon of the origin; searching from the front would find the one
  // after "http".
  const auto origin = site.origin();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port =
      htons(static_cast<std::uint16_t>(std::stoi(origin.substr(origin.rfind(':') + 1))));
  detail::start_sockets();
  unique_socket fd(detail::open_tcp_socket());
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error("connect failed");
  }
  if (!request.empty()) {
    detail::send_some(fd.get(), request.data(), request.size());
    // One read is enough to show that the answer has begun; the rest is left unread. The caller
    // owns the returned socket, and the connection stays open for as long as it is kept.
    char buf[256];
    if (detail::receive_some(fd.get(), buf, sizeof buf) <= 0) throw std::runtime_error("no answer");
  }
  return fd;
}

TEST(StandInSiteLifetime, StalledClientsBlockNeitherOthersNorTheDestructor) {
  auto site = std::make_unique<stand_in_site>();
  // Far longer than the test's own time limit: a request or a destructor
  // that waited for the stalled client would hang there, and the limit would
  // stop the test and name it.
  site->add({.path = "/stall", .body = "never", .stall_after_headers = 3600s});
  site->add({.path = "/ok", .body = "fine"});

  // Returns once the first answer bytes are in, so the server is already inside its stall when the
  // next request is made.
  const unique_socket stalled = raw_client(*site, "GET /stall HTTP/1.1\r\nHost: x\r\n\r\n");
  const unique_socket silent = raw_client(*site, "");  // connects, never sends a request

  const auto f = fetch(site->url("/ok"));
  EXPECT_EQ(f.code, CURLE_OK);
  // Destroys the site explicitly while both clients are still connected. Left to scope exit, the
  // sockets, declared later, would close first and the destructor would no longer face stalled
  // clients.
  site.reset();
}

TEST(Media, MadeStreamsProbeAsOneKindEach) {
  temp_dir dir;
  const media_streams m = make_media(dir.path() / "made");
  // Comparing with a one-element list also fails if the file holds an extra stream.
  EXPECT_EQ(probe_stream_types(m.video), std::vector<std::string>{"video"});
  EXPECT_EQ(probe_stream_types(m.audio), std::vector<std::string>{"audio"});
}

TEST(Media, FailuresThrow) {
  temp_dir dir;
  const auto text = dir.path() / "not-media.txt";
  std::ofstream(text) << "plain text\n";
  EXPECT_THROW(probe_stream_types(text), std::runtime_error);
  EXPECT_THROW(run_and_capture({"kavrel-no-such-program"}), std::runtime_error);
  EXPECT_THROW(read_file(dir.path() / "absent"), std::runtime_error);
  // A program that starts but exits with a nonzero code is a result, not an exception, unlike the
  // missing program above. Distinct text on each stream shows that output and errors are captured
  // separately.
  const run_result r = run_and_capture({"sh", "-c", "echo out; echo err >&2; exit 3"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
}

}  // namespace
}  // namespace kavrel::testing
