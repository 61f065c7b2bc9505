#include "media/byte_source.h"

#include <cstring>
#include <system_error>

namespace kavrel {

bool memory_source::read(std::uint64_t offset, std::span<std::uint8_t> into) {
  if (offset > bytes_.size() || into.size() > bytes_.size() - offset) return false;
  if (!into.empty()) std::memcpy(into.data(), bytes_.data() + offset, into.size());
  return true;
}

file_source::file_source(const std::filesystem::path& file) {
  // Unbuffered: the reader asks for a few scattered bytes at a time, and a
  // buffer would only read media data it never looks at.
  in_.rdbuf()->pubsetbuf(nullptr, 0);
  in_.open(file, std::ios::binary);
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  open_ = in_.is_open() && !error;
  if (open_) size_ = size;
}

bool file_source::read(std::uint64_t offset, std::span<std::uint8_t> into) {
  if (!open_ || offset > size_ || into.size() > size_ - offset) return false;
  if (into.empty()) return true;
  in_.clear();
  in_.seekg(static_cast<std::streamoff>(offset));
  in_.read(reinterpret_cast<char*>(into.data()), static_cast<std::streamsize>(into.size()));
  return in_.gcount() == static_cast<std::streamsize>(into.size());
}

}  // namespace kavrel
