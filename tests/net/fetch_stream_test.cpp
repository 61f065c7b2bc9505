#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/body_decoder.h"
#include "net/error.h"
#include "net/http.h"
#include "support/brotli.h"
#include "support/gzip.h"
#include "support/stand_in_site.h"
#include "support/test_limits.h"

namespace kavrel {
namespace {

using headers = std::vector<std::pair<std::string, std::string>>;

// What a stream's sink was given: each body begun (its announced length)
// and the bytes of the last one.
class kept_stream final : public stream_sink {
 public:
  std::vector<std::uint64_t> begun;
  std::string bytes;

  void begin(std::uint64_t announced, bool) override {
    begun.push_back(announced);
    bytes.clear();
  }
  void write(std::uint64_t offset, std::string_view piece, std::uint64_t) override {
    if (bytes.size() < offset + piece.size()) bytes.resize(offset + piece.size());
    bytes.replace(offset, piece.size(), piece);
  }
};

std::string header_of(const testing::recorded_request& request, std::string_view name) {
  for (const auto& [header, value] : request.headers)
    if (header == name) return value;
  return {};
}

class FetchStream : public ::testing::Test {
 protected:
  web_session web;
  stream_outcome fetch(const std::string& path) {
    return fetch_stream(web, site.url(path), {}, sink, testing::test_limits,
                        [this](const retry_notice& notice) { notices.push_back(notice); });
  }

  std::vector<retry_reason> reasons() const {
    std::vector<retry_reason> out;
    for (const auto& notice : notices) out.push_back(notice.reason);
    return out;
  }

  testing::stand_in_site site;
  kept_stream sink;
  std::vector<retry_notice> notices;
};

// Two versions of one stream, of the same length: bytes differ on both
// sides of where the first answer is cut, so that a splice of the two is
// neither.
const std::string first_version = [] {
  std::string body;
  for (int line = 0; body.size() < 40'000; ++line) body += std::to_string(line * 7919) + "\n";
  return body;
}();
const std::string second_version = [] {
  std::string body = first_version;
  body[100] = 'X';
  body[20'000] = 'Y';
  return body;
}();
constexpr std::size_t cut_at = 3000;

// A cut stream is resumed only where both answers are provably the same
// version (the same strong ETag, or, lacking ETags, the same date; or no
// validator on either, the Content-Range then deciding). Anything else
// starts over from the first byte, whatever the server made of If-Range;
// a stream with a weak ETag is never resumed at all.
TEST_F(FetchStream, ResumedPartIsCombinedOnlyUnderTheSameValidator) {
  const std::string date = "Tue, 15 Dec 2026 10:00:00 GMT";
  const std::string later = "Tue, 15 Dec 2026 11:00:00 GMT";
  enum class ending {
    resumed,       // the rest asked for and spliced on
    restarted,     // the rest asked for, refused, then the whole stream
    fetched_anew,  // the whole stream asked for again at once
  };
  struct version_case {
    const char* name;
    headers first;
    std::optional<headers> resumed;  // the headers of later answers; unset: the same
    bool changed;                    // later answers carry the second version
    bool ignores_if_range;
    std::optional<std::size_t> claimed_total;  // in ranged answers' Content-Range
    ending how;
    std::string if_range;  // sent with the second request
  };
  const std::vector<version_case> cases = {
      {"the same strong ETag",
       {{"ETag", "\"v1\""}},
       {},
       false,
       false,
       {},
       ending::resumed,
       "\"v1\""},
      {"a new strong ETag from a server ignoring If-Range",
       {{"ETag", "\"v1\""}},
       headers{{"ETag", "\"v2\""}},
       true,
       true,
       {},
       ending::restarted,
       "\"v1\""},
      {"a strong ETag, then only a weak one",
       {{"ETag", "\"v1\""}},
       headers{{"ETag", "W/\"v1\""}},
       false,
       true,
       {},
       ending::restarted,
       "\"v1\""},
      {"a strong ETag, then none",
       {{"ETag", "\"v1\""}, {"Last-Modified", date}},
       headers{{"Last-Modified", date}},
       true,
       true,
       {},
       ending::restarted,
       "\"v1\""},
      {"a weak ETag, then a new one",
       {{"ETag", "W/\"v1\""}},
       headers{{"ETag", "W/\"v2\""}},
       true,
       true,
       {},
       ending::fetched_anew,
       ""},
      // A weak ETag names what the bytes mean, not the bytes: the same tag
      // on other bytes is no fault of the server's.
      {"the same weak ETag on other bytes",
       {{"ETag", "W/\"v1\""}},
       {},
       true,
       false,
       {},
       ending::fetched_anew,
       ""},
      {"a weak ETag beside a date: the date may not stand in",
       {{"ETag", "W/\"v1\""}, {"Last-Modified", date}},
       {},
       false,
       false,
       {},
       ending::fetched_anew,
       ""},
      {"the same date", {{"Last-Modified", date}}, {}, false, false, {}, ending::resumed, date},
      {"a new date from a server ignoring If-Range",
       {{"Last-Modified", date}},
       headers{{"Last-Modified", later}},
       true,
       true,
       {},
       ending::restarted,
       date},
      {"a date, then none",
       {{"Last-Modified", date}},
       headers{},
       true,
       true,
       {},
       ending::restarted,
       date},
      {"no validator: the Content-Range decides", {}, {}, false, false, {}, ending::resumed, ""},
      {"no validator, then a strong ETag",
       {},
       headers{{"ETag", "\"v2\""}},
       true,
       false,
       {},
       ending::restarted,
       ""},
      {"no validator, a Content-Range naming another total",
       {},
       {},
       true,
       false,
       first_version.size() + 1000,
       ending::restarted,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = site.requests().size();
    notices.clear();
    sink = {};
    testing::route stream{.path = "/s",
                          .headers = c.first,
                          .body = first_version,
                          .honour_range = true,
                          .cut_after = cut_at,
                          .faulty_requests = 1,
                          .headers_after_faults = c.resumed,
                          .ignore_if_range = c.ignores_if_range,
                          .content_range_total = c.claimed_total};
    if (c.changed) stream.body_after_faults = second_version;
    site.add(stream);

    const stream_outcome outcome = fetch("/s");
    EXPECT_EQ(outcome.how, stream_outcome::ending::complete);
    const std::string& last = c.changed ? second_version : first_version;
    EXPECT_TRUE(sink.bytes == last) << "the stream holds bytes of both versions";

    const auto requests = site.requests();
    const std::size_t made = requests.size() - before;
    const std::size_t n = first_version.size();
    ASSERT_GE(made, 2u);
    const auto& second = requests[before + 1];
    EXPECT_EQ(header_of(second, "If-Range"), c.if_range);
    ASSERT_EQ(made, c.how == ending::restarted ? 3u : 2u);
    switch (c.how) {
      case ending::resumed:
        EXPECT_EQ(header_of(second, "Range"), "bytes=3000-");
        EXPECT_EQ(sink.begun, std::vector<std::uint64_t>{n});
        EXPECT_EQ(reasons(), std::vector<retry_reason>{retry_reason::cut});
        break;
      case ending::restarted:
        EXPECT_EQ(header_of(second, "Range"), "bytes=3000-");
        EXPECT_EQ(header_of(requests[before + 2], "Range"), "");
        EXPECT_EQ(sink.begun, (std::vector<std::uint64_t>{n, n}));
        EXPECT_EQ(reasons(), (std::vector<retry_reason>{retry_reason::cut, retry_reason::restart}));
        break;
      case ending::fetched_anew:
        EXPECT_EQ(header_of(second, "Range"), "");
        EXPECT_EQ(sink.begun, (std::vector<std::uint64_t>{n, n}));
        EXPECT_EQ(reasons(), std::vector<retry_reason>{retry_reason::cut});
        break;
    }
  }
}

// The restart line names both versions, worded as a fault of the answer,
// as the retry lines of other answers are; a part that never fits ends in
// an error worded the same way, carrying the status of that answer.
TEST_F(FetchStream, AnotherVersionIsNamedAndNeverFitsForGood) {
  site.add({.path = "/s",
            .headers = {{"ETag", "\"v1\""}},
            .body = first_version,
            .honour_range = true,
            .cut_after = cut_at,
            .faulty_requests = 1,
            .headers_after_faults = headers{{"ETag", "\"v2\""}},
            .ignore_if_range = true});
  fetch("/s");
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[1].message,
            site.url("/s") + " answered 206 with ETag \"v2\" where the stream has ETag \"v1\"");

  // A server that answers every request with a part that does not continue
  // the stream, even one asking for the whole of it.
  site.add({.path = "/first-then-never",
            .body = first_version,
            .cut_after = cut_at,
            .faulty_requests = 1,
            .status_after_faults = 206,
            .body_after_faults = "0123456789",
            .headers_after_faults = headers{{"Content-Range", "bytes 10-19/40"}}});
  try {
    fetch("/first-then-never");
    ADD_FAILURE() << "a part that never fits was taken";
  } catch (const request_error& error) {
    EXPECT_EQ(error.kind(), request_error::failure::bad_length);
    EXPECT_EQ(error.status(), 206);
    EXPECT_EQ(std::string(error.what()),
              site.url("/first-then-never") + " answered 206 where bytes 0- of " +
                  std::to_string(first_version.size()) + " were asked for (gave up after 5 tries)");
  }
}

// Undone in net/: a body of several gzip members is every member, whole
// only once the last has ended; a br body is whole once its stream has ended.
// An encoding this program cannot decode is told apart from data that is
// damaged.
TEST_F(FetchStream, EncodedBodiesAreDecodedWholeOrToldApart) {
  const std::string one = first_version.substr(0, 25'000), two = first_version.substr(25'000);
  const std::string members = testing::detail::gzip(one) + testing::detail::gzip(two);
  const std::string second_cut =
      testing::detail::gzip(one) + testing::detail::gzip(two).substr(0, 100);
  std::string damaged = testing::detail::gzip(first_version);
  damaged[damaged.size() - 6] ^= 0x5a;  // the checksum in the trailer
  const std::string br = testing::detail::brotli(first_version);
  const headers gzip = {{"Content-Encoding", "gzip"}};
  const headers brotli = {{"Content-Encoding", "br"}};
  for (const auto& whole : {testing::route{.path = "/members", .headers = gzip, .body = members},
                            testing::route{.path = "/br", .headers = brotli, .body = br}}) {
    SCOPED_TRACE(whole.path);
    sink = {};
    site.add(whole);
    EXPECT_EQ(fetch(whole.path).how, stream_outcome::ending::complete);
    EXPECT_TRUE(sink.bytes == first_version) << sink.bytes.size();
  }

  struct refused_case {
    const char* path;
    testing::route stream;
    request_error::failure kind;
    std::size_t hits;
  };
  const std::vector<refused_case> cases = {
      {"the second member cut short",
       {.path = "/second-cut", .headers = gzip, .body = second_cut},
       request_error::failure::short_body,
       5},
      {"damaged",
       {.path = "/damaged", .headers = gzip, .body = damaged},
       request_error::failure::bad_encoding,
       1},
      {"br cut short",
       {.path = "/br-cut", .headers = brotli, .body = br.substr(0, br.size() - 1)},
       request_error::failure::short_body,
       5},
      {"br that is no brotli",
       {.path = "/br-damaged", .headers = brotli, .body = testing::detail::gzip(first_version)},
       request_error::failure::bad_encoding,
       1},
      {"zstd, never asked for",
       {.path = "/zstd", .headers = {{"Content-Encoding", "zstd"}}, .body = first_version},
       request_error::failure::unknown_encoding,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    site.add(c.stream);
    try {
      fetch(c.stream.path);
      ADD_FAILURE() << "taken as whole";
    } catch (const request_error& error) {
      EXPECT_EQ(error.kind(), c.kind) << error.what();
    }
    EXPECT_EQ(site.hits(c.stream.path), c.hits);
  }
}

// A sink that keeps no bytes, only how many came and how far the body had
// come on the wire when the last of them did.
class counted_stream final : public stream_sink {
 public:
  std::uint64_t written = 0;
  std::uint64_t last_progress = 0;
  bool in_order = true;

  void begin(std::uint64_t, bool) override { written = 0; }
  void write(std::uint64_t offset, std::string_view piece, std::uint64_t progress) override {
    in_order = in_order && offset == written;
    written += piece.size();
    last_progress = progress;
  }
};

// An encoded stream may decode to at most limits.largest_inflation bytes
// for each byte received: a gzip or br bomb fails at once, as a bomb and
// not as a complete stream, with no more than that and one buffer of the
// decoder handed to the sink, and is not asked again.
TEST_F(FetchStream, EncodedBombStopsAtItsBound) {
  constexpr std::uint64_t gib = 1024 * 1024 * 1024;
  const transfer_limits limits = testing::test_limits;
  const std::vector<testing::route> bombs = {
      {.path = "/gzip-bomb",
       .headers = {{"Content-Encoding", "gzip"}},
       .body = testing::detail::deflate_bomb(2 * gib)},
      {.path = "/br-bomb",
       .headers = {{"Content-Encoding", "br"}},
       .body = testing::detail::brotli_bomb(16 * gib)},
  };
  for (const auto& bomb : bombs) {
    SCOPED_TRACE(bomb.path);
    site.add(bomb);
    counted_stream counted;
    try {
      fetch_stream(web, site.url(bomb.path), {}, counted, limits,
                   [this](const retry_notice& notice) { notices.push_back(notice); });
      ADD_FAILURE() << "taken as whole";
    } catch (const request_error& error) {
      EXPECT_EQ(error.kind(), request_error::failure::compression_bomb) << error.what();
      EXPECT_EQ(error.address(), site.url(bomb.path));
    }
    EXPECT_TRUE(counted.in_order);
    EXPECT_GT(counted.written, limits.largest_inflation * counted.last_progress);
    EXPECT_LE(counted.written,
              limits.largest_inflation * counted.last_progress + body_decoder::output_size);
    EXPECT_EQ(site.hits(bomb.path), 1u);
    EXPECT_TRUE(notices.empty());
  }
}

}  // namespace
}  // namespace kavrel
