#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "net/back_off.h"
#include "net/sleeper.h"

namespace kavrel {

// How long a request may wait and how much a page may hold, with the values
// the program ships with. Tests and the benchmark pass their own, tests with
// a sleeper that takes no time.
struct transfer_limits {
  // A connection that is not made within this time fails.
  std::chrono::milliseconds connect = std::chrono::seconds(15);
  // A request that receives no byte for this long fails; a slow transfer
  // that keeps moving is only cut by the low-speed limit below.
  std::chrono::milliseconds stall = std::chrono::seconds(30);
  // Tries in all, the first included, for a request that fails in a way
  // that may pass.
  int attempts = 5;
  // The pause before the first retry; each later retry waits twice as long.
  std::chrono::milliseconds first_retry_pause = std::chrono::seconds(1);
  // The longest a 429 or 503 that says how long to wait (Retry-After) is
  // waited for before it is asked again; a retry never waits less than its
  // usual pause, and no doubled pause passes it either.
  std::chrono::milliseconds longest_retry_after = std::chrono::seconds(60);
  // Redirects followed for one request; more is taken for a loop.
  long redirects = 8;
  // What every wait of a request or a job is taken with: the pauses before
  // retries (of a range of a stream too, through its stream_clock), and the
  // job's wait before it removes the stream files.
  sleeper sleep = sleep_for_real;
  // A transfer that receives fewer than slow_bytes in any slow_period (a
  // trickle) counts as stalled: tried again, resumed, then given up.
  std::uint64_t slow_bytes = 1024 * 60;
  std::chrono::milliseconds slow_period = std::chrono::seconds(60);
  // A stream whose server serves byte ranges is fetched over up to this many
  // connections at once, each asking for one range of it: a server that caps
  // the speed of each connection then gives each stream several times the cap.
  // Sixteen, as the capped benchmark with a far link chose: at 2 MiB/s a
  // connection and 50 ms each way, eight a stream left the 30 MB video at
  // 2.4 s where sixteen took 1.6 s; halving the smallest range gained nothing.
  int connections_per_stream = 16;
  // The connections of all the streams fetched at once from one host, the
  // first answers included: each stream may hold its share while others to
  // that host run (and all of them alone). The session keeps as many open
  // for the next requests (web_session). Two streams of a video with
  // connections_per_stream each: with 24 in all the video held twelve while
  // the audio ran, and the far link's figures came out a fifth slower.
  int connections_per_host = 32;
  // No range is made smaller than this by halving: a stream under twice this
  // size stays on one connection, and a connection that finished its range
  // takes over half of the largest range left only while that half is at
  // least this. The rest of a slow range (below) is asked again whatever its
  // size.
  std::uint64_t smallest_range = 512 * 1024;
  // A connection that reaches the end of its range while the range after is
  // asked for but not yet answered waits for that answer, paused, so that it
  // can go on into that range if it is refused. It waits no longer than
  // this: an answer takes a connection and a first byte, well under it, and
  // a neighbour later than that is left to end its own way.
  std::chrono::milliseconds longest_pause = std::chrono::seconds(10);
  // A range that comes far slower than the others ends the stream late on
  // its own. Once connections are idle, a connection whose last whole
  // slow_range_window brought less than 1/slow_range_ratio of the median of
  // the others' figures has its connection closed and the rest of its range
  // asked again, shared out if large enough: a server that serves one
  // connection at a trickle rarely serves a new one as badly. Three seconds
  // tell a trickle from a pause between a server's bursts; a tenth leaves
  // alone the ordinary spread between connections of a capped server.
  std::chrono::milliseconds slow_range_window = std::chrono::seconds(3);
  int slow_range_ratio = 10;
  // How often one range is taken from a slow connection: a server that is
  // slow for every connection is not asked over and over.
  int slow_range_retakes = 2;
  // The most a page or list read keeps, counted after any content encoding
  // is undone; real pages are well under a megabyte. A page that decodes to
  // more is refused within one buffer of the decoder, however little of it
  // was on the wire.
  std::size_t largest_page = 32 * 1024 * 1024;
  // An encoded stream may decode to at most this many bytes for each byte
  // received so far; one that decodes to more is a compression bomb and
  // fails at once, within one buffer of the decoder. Audio and video are
  // compressed already: an encoding gains them a few percent, and even
  // their index boxes no more than a few times, so a hundred is far beyond
  // any real stream. A bound by the bytes received rather than by the room
  // on the disk: it stops the work as soon as the output runs ahead of what
  // came, where a bound by the disk would fill the disk first.
  std::uint64_t largest_inflation = 100;

  // The retries of a request as a back-off schedule, the one the site's
  // slow-down waits follow too: a wait before each try after the first.
  back_off_schedule retry_schedule() const {
    return {.first_wait = first_retry_pause,
            .longest_wait = longest_retry_after,
            .most_waits = attempts - 1};
  }
};

}  // namespace kavrel
