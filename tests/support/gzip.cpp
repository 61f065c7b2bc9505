#include "support/gzip.h"

#include <zlib.h>

#include <limits>
#include <stdexcept>

namespace kavrel::testing::detail {

std::string gzip(std::string_view data) {
  // One deflate call takes a 32-bit length; test pages are far smaller.
  if (data.size() > std::numeric_limits<uInt>::max()) throw std::runtime_error("gzip: too large");
  z_stream zs{};
  // 15 + 16: largest window, and the +16 asks zlib for a gzip header and trailer.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw std::runtime_error("gzip: deflateInit2 failed");
  }
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  const auto produced = zs.total_out;
  deflateEnd(&zs);
  // deflateBound guarantees room for a single Z_FINISH call.
  if (rc != Z_STREAM_END) throw std::runtime_error("gzip: deflate failed");
  out.resize(produced);
  return out;
}

}  // namespace kavrel::testing::detail
