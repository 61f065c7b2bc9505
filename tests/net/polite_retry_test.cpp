#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "net/http.h"
#include "support/stand_in_site.h"
#include "support/test_limits.h"

namespace kavrel {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class discarded_stream final : public stream_sink {
 public:
  void begin(std::uint64_t, bool) override {}
  void write(std::uint64_t, std::string_view, std::uint64_t) override {}
};

// An HTTP date this far from now.
std::string http_date_in(seconds from_now) {
  // The date carries whole seconds only, so the wait it stands for may differ from from_now by a
  // fraction of a second.
  const std::time_t when =
      std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + from_now);
  std::tm parts{};
#ifdef _WIN32
  // The two platforms take these arguments in opposite order. Both fill parts in UTC, which the
  // literal GMT in the format below relies on.
  gmtime_s(&parts, &when);
#else
  gmtime_r(&when, &parts);
#endif
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return text;
}

enum class fetched_as { page, stream };

// Pages and streams are asked again for the same statuses, each pause the
// longer of the usual one and the wait the server asked for, within the
// longest allowed; the console's retry line is told the pause really taken.
// A page refused for being read too often goes back to its reader at once.
TEST(PoliteRetries, OnlyPassingStatusesAreAskedAgainAfterTheWaitAsked) {
  const milliseconds first = testing::test_limits.first_retry_pause;
  const milliseconds longest = testing::test_limits.longest_retry_after;
  struct polite_case {
    const char* name;
    fetched_as as;
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::size_t refusals;  // answered `status` this many times, then 200
    long ends_with;
    std::size_t hits;
    // Each pause asked of the sleeper lies within its pair.
    std::vector<std::pair<milliseconds, milliseconds>> pauses;
  };
  const auto exactly = [](milliseconds pause) { return std::pair{pause, pause}; };
  // Taken once, before the first row runs, so the time that earlier rows use up shortens the wait
  // that is left: the row using it accepts 43 to 45 s, not one exact pause.
  const std::string date = http_date_in(seconds(45));
  // Rows with 5 refusals and 1 hit show that nothing was retried, since a second request would be
  // counted. Waits of 86400 s and of about 7200 s both come out as exactly the longest allowed.
  const std::vector<polite_case> cases = {
      {"a page timed out, then answered", fetched_as::page, 408, {}, 1, 200, 2, {exactly(first)}},
      {"a stream timed out, then answered",
       fetched_as::stream,
       408,
       {},
       1,
       200,
       2,
       {exactly(first)}},
      {"a page not implemented", fetched_as::page, 501, {}, 5, 501, 1, {}},
      {"a stream not implemented", fetched_as::stream, 501, {}, 5, 501, 1, {}},
      {"a stream of an unsupported version", fetched_as::stream, 505, {}, 5, 505, 1, {}},
      {"a page unavailable for 2 s",
       fetched_as::page,
       503,
       {{"Retry-After", "2"}},
       1,
       200,
       2,
       {exactly(seconds(2))}},
      {"a stream unavailable for 2 s, twice",
       fetched_as::stream,
       503,
       {{"Retry-After", "2"}},
       2,
       200,
       3,
       {exactly(seconds(2)), exactly(seconds(2))}},
      {"a stream asked less often until a date",
       fetched_as::stream,
       429,
       {{"Retry-After", date}},
       1,
       200,
       2,
       {{seconds(43), seconds(45)}}},
      {"a stream unavailable for a day",
       fetched_as::stream,
       503,
       {{"Retry-After", "86400"}},
       1,
       200,
       2,
       {exactly(longest)}},
      {"a page unavailable until long after",
       fetched_as::page,
       503,
       {{"Retry-After", http_date_in(seconds(7200))}},
       1,
       200,
       2,
       {exactly(longest)}},
      {"a server error's Retry-After is not asked",
       fetched_as::stream,
       500,
       {{"Retry-After", "2"}},
       1,
       200,
       2,
       {exactly(first)}},
      {"a page asked less often goes back to its reader",
       fetched_as::page,
       429,
       {{"Retry-After", "2"}},
       1,
       429,
       1,
       {}},
  };
  testing::stand_in_site site;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The index is worked out from the row's address, which holds only while c is a reference into
    // cases and not a copy.
    const std::string path = "/" + std::to_string(&c - cases.data());
    site.add({.path = path,
              .status = c.status,
              .headers = c.headers,
              .body = "answer",
              .faulty_requests = c.refusals,
              .status_after_faults = 200});
    // New for each row, so that asked() holds just this row's pauses when it is compared with
    // told.
    testing::pause_recorder recorder;
    web_session web;
    transfer_limits limits = testing::test_limits;
    limits.sleep = recorder.sleeper();
    std::vector<milliseconds> told;
    const retry_listener on_retry = [&](const retry_notice& notice) {
      told.push_back(notice.pause);
    };
    long status = 0;
    if (c.as == fetched_as::page) {
      const text_answer answer = fetch_text(web, site.url(path), {}, limits, on_retry);
      status = answer.status;
      // One row gets here with 429: no pause was taken for it, so the 2 s of its header must come
      // back in the answer.
      if (c.status == 429) {
        EXPECT_EQ(answer.retry_after, milliseconds(seconds(2)));
      }
    } else {
      discarded_stream sink;
      status = fetch_stream(web, site.url(path), {}, sink, limits, on_retry).status;
    }
    EXPECT_EQ(status, c.ends_with);
    EXPECT_EQ(site.hits(path), c.hits);
    const std::vector<milliseconds> asked = recorder.asked();
    EXPECT_EQ(told, asked) << "the retry line shows another wait than the one taken";
    // Ends the test before the loop could index c.pauses past its end.
    ASSERT_EQ(asked.size(), c.pauses.size());
    for (std::size_t i = 0; i < asked.size(); ++i) {
      EXPECT_GE(asked[i], c.pauses[i].first) << asked[i].count();
      EXPECT_LE(asked[i], c.pauses[i].second) << asked[i].count();
    }
  }
}

}  // namespace
}  // namespace kavrel
