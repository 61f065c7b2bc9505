#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string_view>

namespace kavrel {

// Bytes read at any offset, from a file or from memory, so that the box
// reader reads only the parts it asks for and a test or a fuzzer can hand
// it bytes directly.
class byte_source {
 public:
  virtual ~byte_source() = default;
  virtual std::uint64_t size() const = 0;
  // Fills `into` with the bytes at `offset`; false when they are not all
  // there (past the end, or the read failed).
  virtual bool read(std::uint64_t offset, std::span<std::uint8_t> into) = 0;
};

class memory_source : public byte_source {
 public:
  explicit memory_source(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  bool read(std::uint64_t offset, std::span<std::uint8_t> into) override;

 private:
  std::string_view bytes_;
};

class file_source : public byte_source {
 public:
  explicit file_source(const std::filesystem::path& file);
  // Whether the file could be opened and measured.
  bool is_open() const { return open_; }
  std::uint64_t size() const override { return size_; }
  bool read(std::uint64_t offset, std::span<std::uint8_t> into) override;

 private:
  std::ifstream in_;
  std::uint64_t size_ = 0;
  bool open_ = false;
};

}  // namespace kavrel
