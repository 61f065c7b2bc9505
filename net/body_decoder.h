#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kavrel {

// Undoes the content encoding of one answer's body as it arrives, and says
// whether the encoding ended properly: a gzip body is whole only once the
// trailer (length and checksum) of each of its members has been read and
// checked, a brotli body only once its last meta-block has been read.
// Whoever takes the output bounds it: a few kilobytes may decode to
// gigabytes, so the output can say "enough", and the decoder then stops
// within one output buffer, however much of its input is left.
class body_decoder {
 public:
  enum class encoding { identity, gzip, deflate, brotli };
  // The encoding a Content-Encoding value names; nothing for one that this
  // program cannot decode.
  static std::optional<encoding> named(std::optional<std::string_view> header);

  // The most one call of the output is handed (an encoded body; a body that
  // is not encoded is handed on as it comes).
  static constexpr std::size_t output_size = 64 * 1024;

  explicit body_decoder(encoding chosen);
  ~body_decoder();
  body_decoder(const body_decoder&) = delete;
  body_decoder& operator=(const body_decoder&) = delete;

  // Takes the next piece of decoded bytes; returns false for "enough".
  using output = std::function<bool(std::string_view)>;
  enum class outcome {
    decoded,  // all of the bytes were taken; more may follow
    stopped,  // the output said enough: nothing more is decoded, now or later
    corrupt,  // the bytes are not valid data of the encoding
  };
  // Decodes `bytes` and hands the result to `out`, in pieces. A gzip body
  // may hold several members, one after the other, each decoded in turn.
  // Bytes after the end of the encoded data (after a gzip member: bytes
  // that do not begin another; after a brotli stream: all) are ignored.
  outcome decode(std::string_view bytes, const output& out);
  // Whether the encoded data has ended as its format says it must; always
  // true for a body that is not encoded.
  bool ended() const;
  bool encoded() const { return chosen_ != encoding::identity; }

 private:
  struct inflater;
  struct unbrotli;
  outcome decode_chosen(std::string_view bytes, const output& out);
  outcome decode_deflate(std::string_view bytes, const output& out);
  outcome decode_gzip(std::string_view bytes, const output& out);
  outcome decode_brotli(std::string_view bytes, const output& out);
  // deflate: the first bytes, until they are known to carry the zlib
  // wrapper or to be raw deflate data.
  static constexpr std::size_t max_start = 64;
  encoding chosen_;
  std::unique_ptr<inflater> inflater_;
  std::unique_ptr<unbrotli> unbrotli_;
  bool tried_raw_ = false;
  std::string start_;
  // gzip: the first bytes after a member's end, until they show whether
  // another member begins; or, once they showed it does not, the body has
  // ended and what follows is not part of it.
  std::string next_member_;
  bool past_the_end_ = false;
  bool stopped_ = false;
};

}  // namespace kavrel
