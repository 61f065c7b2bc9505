#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace kavrel {

// The bytes of one stream that reached its file, as ranges merged where
// they meet: whether every byte arrived is read from the writes themselves,
// never from a count, which a byte written twice or a piece put at the
// wrong offset still makes add up. Pieces come in any order, but each
// connection writes on from where its range began, so what is kept is a
// range or two per range the download asked for (at most the stream over
// transfer_limits::smallest_range), and one once the stream is whole.
class written_ranges {
 public:
  void add(std::uint64_t offset, std::uint64_t size);
  void clear() { ranges_.clear(); }

  // Where the last range ends: the length of a file written without a gap.
  std::uint64_t end() const { return ranges_.empty() ? 0 : ranges_.back().end; }
  // The first byte of [0, length) that was not written, or nothing when
  // every one was.
  std::optional<std::uint64_t> first_gap(std::uint64_t length) const;

 private:
  struct range {
    std::uint64_t begin, end;
  };
  std::vector<range> ranges_;  // in order, apart: no two touch
};

}  // namespace kavrel
