/*
 * Percent-encodes the bytes that cannot stand in an address, one at a time.
 */
#include "site/address.h"

namespace kavrel {

std::string encode_for_address(std::string_view typed) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(typed.size());
  for (const char c : typed) {
    // A plain char may be signed, and could then give a negative index.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F) {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace kavrel
