#include "net/body_decoder.h"

#include <brotli/decode.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <new>
#include <string>

namespace kavrel {

namespace {

// zlib's window bits: 15 for the largest window, plus 16 for a gzip wrapper;
// negative for raw deflate data without the zlib wrapper.
constexpr int gzip_window = 15 + 16;
constexpr int zlib_window = 15;
constexpr int raw_window = -15;
// The two bytes that begin every gzip member.
constexpr std::string_view gzip_magic("\x1f\x8b", 2);

std::string lower_trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

struct body_decoder::inflater {
  z_stream stream{};
  bool ended = false;
  std::array<unsigned char, output_size> buffer{};

  explicit inflater(int window) { inflateInit2(&stream, window); }
  ~inflater() { inflateEnd(&stream); }
  inflater(const inflater&) = delete;
  inflater& operator=(const inflater&) = delete;

  // Decoded: the input is used up, or the member or stream has ended.
  outcome run(std::string_view bytes, const output& out) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    while (stream.avail_in > 0 && !ended) {
      stream.next_out = buffer.data();
      stream.avail_out = static_cast<uInt>(buffer.size());
      const int result = inflate(&stream, Z_NO_FLUSH);
      const std::size_t made = buffer.size() - stream.avail_out;
      if (made > 0 && !out(std::string_view(reinterpret_cast<const char*>(buffer.data()), made)))
        return outcome::stopped;
      if (result == Z_STREAM_END) {
        ended = true;
      } else if (result == Z_BUF_ERROR) {
        break;  // no progress possible until more input comes
      } else if (result != Z_OK) {
        return outcome::corrupt;
      }
    }
    return outcome::decoded;
  }
};

// Large-window mode stays off: it is an extension that a `br` answer may not
// use (RFC 7932 allows windows up to 16 MiB), and it would let a server make
// the decoder hold up to a gigabyte.
struct body_decoder::unbrotli {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state{
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance};
  bool ended = false;
  std::array<std::uint8_t, output_size> buffer{};
};

std::optional<body_decoder::encoding> body_decoder::named(std::optional<std::string_view> header) {
  if (!header) return encoding::identity;
  const std::string name = lower_trimmed(*header);
  if (name.empty() || name == "identity") return encoding::identity;
  if (name == "gzip" || name == "x-gzip") return encoding::gzip;
  if (name == "deflate") return encoding::deflate;
  if (name == "br") return encoding::brotli;
  return std::nullopt;
}

body_decoder::body_decoder(encoding chosen) : chosen_(chosen) {
  if (chosen == encoding::gzip) inflater_ = std::make_unique<inflater>(gzip_window);
  if (chosen == encoding::deflate) inflater_ = std::make_unique<inflater>(zlib_window);
  if (chosen == encoding::brotli) {
    unbrotli_ = std::make_unique<unbrotli>();
    if (!unbrotli_->state) throw std::bad_alloc();
  }
}

body_decoder::~body_decoder() = default;

body_decoder::outcome body_decoder::decode(std::string_view bytes, const output& out) {
  if (stopped_) return outcome::stopped;
  const outcome result = decode_chosen(bytes, out);
  stopped_ = result == outcome::stopped;
  return result;
}

body_decoder::outcome body_decoder::decode_chosen(std::string_view bytes, const output& out) {
  if (unbrotli_) return decode_brotli(bytes, out);
  if (!inflater_) return bytes.empty() || out(bytes) ? outcome::decoded : outcome::stopped;
  if (chosen_ == encoding::gzip) return decode_gzip(bytes, out);
  return decode_deflate(bytes, out);
}

body_decoder::outcome body_decoder::decode_deflate(std::string_view bytes, const output& out) {
  if (inflater_->ended) return outcome::decoded;
  // "deflate" is meant to carry the zlib wrapper, but some servers send raw
  // deflate data under that name: read it so when the first bytes say so.
  // They are kept until the wrapper has been accepted.
  const bool may_be_raw =
      !tried_raw_ && inflater_->stream.total_out == 0 && start_.size() < max_start;
  if (may_be_raw) start_.append(bytes);
  const outcome result = inflater_->run(bytes, out);
  if (result != outcome::corrupt || !may_be_raw || inflater_->stream.total_out > 0) return result;
  tried_raw_ = true;
  inflater_ = std::make_unique<inflater>(raw_window);
  const outcome again = inflater_->run(start_, out);
  start_.clear();
  return again;
}

body_decoder::outcome body_decoder::decode_gzip(std::string_view bytes, const output& out) {
  while (!bytes.empty() && !past_the_end_) {
    if (inflater_->ended) {
      // Another member follows only where the gzip magic stands.
      const std::size_t wanted = gzip_magic.size() - next_member_.size();
      next_member_.append(bytes.substr(0, wanted));
      bytes.remove_prefix(std::min(wanted, bytes.size()));
      if (!gzip_magic.starts_with(next_member_)) {
        past_the_end_ = true;
        next_member_.clear();
        break;
      }
      if (next_member_.size() < gzip_magic.size()) break;
      inflateReset(&inflater_->stream);
      inflater_->ended = false;
      const std::string start = std::move(next_member_);
      next_member_.clear();
      const outcome begun = inflater_->run(start, out);
      if (begun != outcome::decoded) return begun;
      continue;
    }
    const outcome result = inflater_->run(bytes, out);
    if (result != outcome::decoded) return result;
    if (!inflater_->ended) break;
    // What zlib left after the member's trailer.
    bytes.remove_prefix(bytes.size() - inflater_->stream.avail_in);
  }
  return outcome::decoded;
}

body_decoder::outcome body_decoder::decode_brotli(std::string_view bytes, const output& out) {
  if (unbrotli_->ended) return outcome::decoded;
  auto next_in = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t avail_in = bytes.size();
  for (;;) {
    std::uint8_t* next_out = unbrotli_->buffer.data();
    std::size_t avail_out = unbrotli_->buffer.size();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        unbrotli_->state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    const std::size_t made = unbrotli_->buffer.size() - avail_out;
    if (made > 0 &&
        !out(std::string_view(reinterpret_cast<const char*>(unbrotli_->buffer.data()), made)))
      return outcome::stopped;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // What is left of `bytes` follows the end: not part of the body.
        unbrotli_->ended = true;
        return outcome::decoded;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return outcome::decoded;
      case BROTLI_DECODER_RESULT_ERROR:
        break;
    }
    return outcome::corrupt;
  }
}

bool body_decoder::ended() const {
  if (unbrotli_) return unbrotli_->ended;
  // A member that has begun (even by its first byte) must end too.
  return !inflater_ || (inflater_->ended && next_member_.empty());
}

}  // namespace kavrel
