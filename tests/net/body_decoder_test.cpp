/*
 * Feeds compressed bodies to body_decoder in pieces of several sizes and checks the decoded text,
 * the outcome of each call and whether the encoding reached its end. decode() serves the ordinary
 * bodies with an output that takes everything; run_bomb() serves bodies that grow enormously, with
 * an output that refuses once past a bound. A decoder carries its state from one piece to the
 * next, so each run makes a new one and feeds it in order. The last test covers the names by which
 * an encoding is chosen.
 */
#include "net/body_decoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/brotli.h"
#include "support/gzip.h"

namespace kavrel {
namespace {

using encoding = body_decoder::encoding;

// `data` compressed with zlib's deflate; window bits as zlib takes them
// (31: gzip, 15: zlib wrapper, -15: raw).
std::string compress(const std::string& data, int window) {
  // Zeroed fields make zlib use its own allocator.
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, window, 8, Z_DEFAULT_STRATEGY);
  // The whole body is compressed by a single deflate call, so the buffer has to hold the largest
  // possible result. The unused rest is cut off afterwards by the resize to total_out.
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

struct decoded {
  std::string text;
  bool valid = true;
  // Kept apart from `valid`: a body cut short is valid as far as it goes but has not ended.
  bool ended = false;
};

// Feeds `body` in pieces of `piece` bytes, as a network may cut it.
decoded decode(encoding chosen, const std::string& body, std::size_t piece) {
  body_decoder decoder(chosen);
  decoded out;
  // Stops at the first piece that is refused. substr shortens the last piece by itself: 10 bytes
  // in pieces of 7 go in as 7 and 3. An empty body makes no call at all, so ended() is then asked
  // of an untouched decoder.
  for (std::size_t at = 0; at < body.size() && out.valid; at += piece)
    out.valid = decoder.decode(std::string_view(body).substr(at, piece),
                               [&](std::string_view bytes) {
                                 out.text.append(bytes);
                                 return true;
                               }) == body_decoder::outcome::decoded;
  out.ended = decoder.ended();
  return out;
}

// What a bomb made when fed in pieces of `piece` bytes to an output that
// says enough once it has taken more than `bound` bytes.
struct bomb_run {
  body_decoder::outcome last = body_decoder::outcome::decoded;
  std::uint64_t handed_on = 0;  // bytes the output was given
  std::size_t largest_piece = 0;
  bool all_zeros = true;
  bool ended = false;
};

bomb_run run_bomb(encoding chosen, const std::string& body, std::size_t piece,
                  std::uint64_t bound) {
  body_decoder decoder(chosen);
  bomb_run run;
  // Counts a piece before judging it, so the piece that crosses the bound is included in
  // handed_on. A total equal to the bound is still accepted.
  const body_decoder::output out = [&](std::string_view bytes) {
    run.handed_on += bytes.size();
    run.largest_piece = std::max(run.largest_piece, bytes.size());
    run.all_zeros = run.all_zeros && bytes.find_first_not_of('\0') == std::string_view::npos;
    return run.handed_on <= bound;
  };
  for (std::size_t at = 0; at < body.size(); at += piece) {
    run.last = decoder.decode(std::string_view(body).substr(at, piece), out);
    // Leaves the rest of the body unfed, so `last` keeps the outcome that ended the run.
    if (run.last != body_decoder::outcome::decoded) break;
  }
  run.ended = decoder.ended();
  return run;
}

TEST(BodyDecoder, DecodesAndKnowsWhetherTheEncodingEnded) {
  std::string page;
  // The multiples of 7919 give text that varies from line to line yet is the same in every run.
  for (int line = 0; page.size() < 300'000; ++line) page += std::to_string(line * 7919) + "\n";
  const std::string gzip = compress(page, 31);
  std::string bad_checksum = gzip;
  // A gzip member ends with a 4-byte checksum and a 4-byte length, so the sixth byte from the end
  // belongs to the checksum. The XOR is with a value other than 0, so the byte is sure to change.
  bad_checksum[gzip.size() - 6] ^= 0x5a;
  // Two members, one after the other, as RFC 1952 allows: the page in two halves.
  const std::string first_half = compress(page.substr(0, page.size() / 2), 31);
  const std::string second_half = compress(page.substr(page.size() / 2), 31);
  std::string second_bad_checksum = first_half + second_half;
  // Damages only the second member; the first still decodes, and the body as a whole has to be
  // refused.
  second_bad_checksum[second_bad_checksum.size() - 6] ^= 0x5a;
  const std::string br = testing::detail::brotli(page);
  struct decode_case {
    const char* name;
    encoding chosen;
    std::string body;
    bool valid, ended;
    std::string text;  // checked when valid
  };
  // What follows a complete gzip member decides the result: "trailing" is ignored, but a lone
  // 0x1f, the first byte of a gzip header, counts as a second member begun and leaves the body
  // unended. Deflate is accepted with and without its zlib wrapper.
  const std::vector<decode_case> cases = {
      {"gzip", encoding::gzip, gzip, true, true, page},
      {"gzip cut in half", encoding::gzip, gzip.substr(0, gzip.size() / 2), true, false, ""},
      {"gzip without its trailer", encoding::gzip, gzip.substr(0, gzip.size() - 8), true, false,
       ""},
      {"gzip with a wrong checksum", encoding::gzip, bad_checksum, false, false, ""},
      {"gzip followed by other bytes", encoding::gzip, gzip + "trailing", true, true, page},
      {"gzip in two members", encoding::gzip, first_half + second_half, true, true, page},
      {"gzip in two members, the second cut in half", encoding::gzip,
       first_half + second_half.substr(0, second_half.size() / 2), true, false, ""},
      {"gzip in two members, the second only begun", encoding::gzip, first_half + "\x1f", true,
       false, ""},
      {"gzip in two members, the second with a wrong checksum", encoding::gzip, second_bad_checksum,
       false, false, ""},
      {"deflate with the zlib wrapper", encoding::deflate, compress(page, 15), true, true, page},
      {"raw deflate sent as deflate", encoding::deflate, compress(page, -15), true, true, page},
      {"not compressed at all", encoding::gzip, "<html>plain</html>", false, false, ""},
      {"br", encoding::brotli, br, true, true, page},
      {"br cut in half", encoding::brotli, br.substr(0, br.size() / 2), true, false, ""},
      {"br without its last byte", encoding::brotli, br.substr(0, br.size() - 1), true, false, ""},
      {"br followed by other bytes", encoding::brotli, br + "trailing", true, true, page},
      {"br of nothing", encoding::brotli, testing::detail::brotli(""), true, true, ""},
      {"br with no bytes at all", encoding::brotli, "", true, false, ""},
      {"br not compressed at all", encoding::brotli, "<html>plain</html>", false, false, ""},
      {"gzip sent as br", encoding::brotli, gzip, false, false, ""},
      {"br with large windows", encoding::brotli, testing::detail::brotli(page, true), false, false,
       ""},
      {"identity", encoding::identity, page, true, true, page},
  };
  for (const auto& c : cases) {
    // Single bytes split every header and trailer at each possible place; the last size passes the
    // whole body in one call.
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{7}, std::size_t{1000}, c.body.size() + 1}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      const decoded result = decode(c.chosen, c.body, piece);
      EXPECT_EQ(result.valid, c.valid);
      EXPECT_EQ(result.ended, c.ended);
      if (c.valid && c.ended) {
        // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not two pages of
        // text.
        EXPECT_TRUE(result.text == c.text) << result.text.size() << " of " << c.text.size();
      }
      if (c.valid && !c.ended) {  // what came so far is the start of the page
        EXPECT_TRUE(page.compare(0, result.text.size(), result.text) == 0);
      }
    }
  }
}

// A few kilobytes on the wire may decode to gigabytes. The output says
// enough, and the decoder stops within one buffer in every encoding,
// however much of its input is left, and tells the stop apart from corrupt
// data; it decodes nothing more after it. Under a bound it never reaches,
// the same bombs decode whole.
TEST(BodyDecoder, StopsWithinOneBufferOnceTheOutputSaysEnough) {
  using testing::detail::deflate_bomb;
  using testing::detail::deflate_framing;
  constexpr std::uint64_t mib = 1024 * 1024, gib = 1024 * mib;
  std::string members;  // a new gzip member for each mebibyte
  const std::string member = deflate_bomb(mib);
  // 2048 members of one mebibyte each make the 2 GiB stated in the table.
  for (int count = 0; count < 2048; ++count) members += member;
  struct bomb {
    const char* name;
    encoding chosen;
    std::string body;
    std::uint64_t zeros;  // what the body decodes to
  };
  const std::vector<bomb> bombs = {
      {"gzip", encoding::gzip, deflate_bomb(4 * gib), 4 * gib},
      {"gzip in members", encoding::gzip, members, 2 * gib},
      {"deflate", encoding::deflate, deflate_bomb(4 * gib, deflate_framing::zlib), 4 * gib},
      {"raw deflate", encoding::deflate, deflate_bomb(4 * gib, deflate_framing::raw), 4 * gib},
      {"br", encoding::brotli, testing::detail::brotli_bomb(16 * gib), 16 * gib},
  };
  constexpr std::uint64_t bound = mib;
  for (const auto& b : bombs) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{16 * 1024}, b.body.size()}) {
      SCOPED_TRACE(std::string(b.name) + ", pieces of " + std::to_string(piece));
      const bomb_run run = run_bomb(b.chosen, b.body, piece, bound);
      EXPECT_EQ(run.last, body_decoder::outcome::stopped);
      EXPECT_GT(run.handed_on, bound);
      // The total was within the bound before the last piece, and a piece is at most one buffer,
      // so the excess cannot be larger than that.
      EXPECT_LE(run.handed_on, bound + body_decoder::output_size);
      EXPECT_LE(run.largest_piece, body_decoder::output_size);
      EXPECT_FALSE(run.ended);
    }
    body_decoder decoder(b.chosen);
    std::uint64_t handed_on = 0;
    // Refuses from the very first piece. The first call may therefore hand over one full buffer
    // and the second nothing, which is why the total below has to equal output_size exactly.
    const auto enough = [&](std::string_view bytes) {
      handed_on += bytes.size();
      return false;
    };
    EXPECT_EQ(decoder.decode(b.body, enough), body_decoder::outcome::stopped) << b.name;
    EXPECT_EQ(decoder.decode(b.body, enough), body_decoder::outcome::stopped) << b.name;
    EXPECT_EQ(handed_on, body_decoder::output_size) << b.name;
  }

  // Small enough to decode whole, and still many repeated pieces each.
  const std::vector<bomb> whole = {
      {"gzip", encoding::gzip, deflate_bomb(16 * mib), 16 * mib},
      {"deflate", encoding::deflate, deflate_bomb(16 * mib, deflate_framing::zlib), 16 * mib},
      {"raw deflate", encoding::deflate, deflate_bomb(16 * mib, deflate_framing::raw), 16 * mib},
      {"br", encoding::brotli, testing::detail::brotli_bomb(64 * mib), 64 * mib},
  };
  for (const auto& b : whole) {
    SCOPED_TRACE(std::string(b.name) + " decoded whole");
    // The bound is the decoded size itself, which run_bomb still accepts, so the output does not
    // refuse and the decoder has to reach the end unaided.
    const bomb_run run = run_bomb(b.chosen, b.body, b.body.size(), b.zeros);
    EXPECT_EQ(run.last, body_decoder::outcome::decoded);
    EXPECT_EQ(run.handed_on, b.zeros);
    EXPECT_TRUE(run.all_zeros);
    EXPECT_TRUE(run.ended);
  }
}

TEST(BodyDecoder, NamesTheEncodingsItCanRead) {
  // No name at all means the body is not encoded. Case and surrounding spaces do not matter, but a
  // list such as "gzip, br" is refused even though each name in it is known.
  EXPECT_EQ(body_decoder::named(std::nullopt), encoding::identity);
  EXPECT_EQ(body_decoder::named("identity"), encoding::identity);
  EXPECT_EQ(body_decoder::named("GZIP"), encoding::gzip);
  EXPECT_EQ(body_decoder::named("x-gzip"), encoding::gzip);
  EXPECT_EQ(body_decoder::named("deflate"), encoding::deflate);
  EXPECT_EQ(body_decoder::named("br"), encoding::brotli);
  EXPECT_EQ(body_decoder::named(" BR "), encoding::brotli);
  EXPECT_EQ(body_decoder::named("gzip, br"), std::nullopt);
  EXPECT_EQ(body_decoder::named("zstd"), std::nullopt);
  EXPECT_EQ(body_decoder::named("compress"), std::nullopt);
}

}  // namespace
}  // namespace kavrel
