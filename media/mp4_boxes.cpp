#include "media/mp4_boxes.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>

namespace kavrel {

namespace {

constexpr std::uint32_t box_type(const char (&name)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(name[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[3]));
}

std::uint32_t big_endian_32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
         static_cast<std::uint32_t>(bytes[2]) << 8 | static_cast<std::uint32_t>(bytes[3]);
}

std::uint64_t big_endian_64(const std::uint8_t* bytes) {
  return static_cast<std::uint64_t>(big_endian_32(bytes)) << 32 | big_endian_32(bytes + 4);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

std::uint64_t saturating_multiply(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
    return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

struct box {
  std::uint32_t type;
  std::uint64_t payload;  // where its contents start, after the header
  std::uint64_t end;
  std::uint64_t payload_size() const { return end - payload; }
};

// What the fragments say about one track, gathered by its id until the
// movie box's tracks are known.
struct fragment_total {
  std::uint32_t track_id = 0;
  std::uint64_t duration = 0;
  // Samples whose length is the track's default from its extends box (trex).
  std::uint64_t default_length_samples = 0;
};

class box_reader {
 public:
  box_reader(byte_source& source, mp4_facts& facts) : source_(source), facts_(facts) {}

  void read_file() {
    each_box(0, source_.size(), true, [this](const box& b) {
      if (b.type == box_type("moov")) {
        facts_.has_index = true;
        return read_movie(b);
      }
      if (b.type == box_type("moof")) {
        // A fragment's index is small and read box by box: one read of the
        // whole saves a system call for each of its boxes.
        const bool cached = cache(b);
        const bool read = read_fragment(b);
        if (cached) uncache();
        return read;
      }
      return true;
    });
    add_fragments_to_tracks();
  }

 private:
  // Calls `visit` for each box in [begin, end) until it returns false. A box
  // that does not fit is a fault: at the top level the file is cut short,
  // inside another box the structure is broken.
  template <typename Visit>
  bool each_box(std::uint64_t begin, std::uint64_t end, bool top_level, Visit visit) {
    const mp4_fault past_end = top_level ? mp4_fault::cut_short : mp4_fault::malformed;
    for (std::uint64_t offset = begin; offset < end;) {
      if (++boxes_ > max_mp4_boxes) return fail(mp4_fault::too_many_boxes);
      if (end - offset < 8) return fail(past_end);
      std::array<std::uint8_t, 8> header{};
      if (!read(offset, header)) return fail(mp4_fault::unreadable);
      // No box has a type of four zero bytes: a stretch of zeros stands
      // where a box begins. Read as a box of size 0, it would run to the end
      // and hide every box after it, and the file would pass for a shorter
      // whole one.
      const std::uint32_t type = big_endian_32(header.data() + 4);
      if (type == 0) return fail(mp4_fault::zeroed_box);
      std::uint64_t size = big_endian_32(header.data());
      std::uint64_t header_size = 8;
      if (size == 1) {
        // A 64-bit size follows the type.
        header_size = 16;
        if (end - offset < header_size) return fail(past_end);
        std::array<std::uint8_t, 8> large{};
        if (!read(offset + 8, large)) return fail(mp4_fault::unreadable);
        size = big_endian_64(large.data());
      } else if (size == 0) {
        // "Runs to the end of the file": only the file's last box may say
        // so, and the file's length is known; inside another box it says
        // nothing a real box would.
        if (!top_level) return fail(mp4_fault::malformed);
        size = end - offset;
      }
      if (size < header_size) return fail(mp4_fault::malformed);
      if (size > end - offset) return fail(past_end);
      if (!visit(box{type, offset + header_size, offset + size}))
        return false;
      offset += size;
    }
    return true;
  }

  // Reads from the cached box when the bytes lie within it, else from the
  // source.
  bool read(std::uint64_t offset, std::span<std::uint8_t> into) {
    if (offset >= cache_begin_ && offset - cache_begin_ <= cache_.size() &&
        into.size() <= cache_.size() - (offset - cache_begin_)) {
      std::copy_n(cache_.begin() + static_cast<std::ptrdiff_t>(offset - cache_begin_), into.size(),
                  into.begin());
      return true;
    }
    return source_.read(offset, into);
  }

  bool cache(const box& b) {
    constexpr std::uint64_t largest_cached = 64 * 1024;
    if (b.payload_size() > largest_cached) return false;
    cache_.resize(static_cast<std::size_t>(b.payload_size()));
    if (!source_.read(b.payload, cache_)) {
      uncache();
      return false;
    }
    cache_begin_ = b.payload;
    return true;
  }

  void uncache() {
    cache_.clear();
    cache_begin_ = 0;
  }

  bool fail(mp4_fault fault) {
    if (facts_.fault == mp4_fault::none) facts_.fault = fault;
    return false;
  }

  // The first bytes of a box's contents, which must be there.
  template <std::size_t size>
  bool read_start(const box& b, std::array<std::uint8_t, size>& into) {
    if (b.payload_size() < size) return fail(mp4_fault::malformed);
    return read(b.payload, into) || fail(mp4_fault::unreadable);
  }

  // As many of a box's first bytes as `into` holds or the box has; 0 (and a
  // fault) for an empty box or a failed read.
  template <std::size_t size>
  std::size_t read_up_to(const box& b, std::array<std::uint8_t, size>& into) {
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, b.payload_size()));
    if (count == 0) {
      fail(mp4_fault::malformed);
      return 0;
    }
    if (!read(b.payload, std::span(into.data(), count))) {
      fail(mp4_fault::unreadable);
      return 0;
    }
    return count;
  }

  bool read_movie(const box& movie) {
    return each_box(movie.payload, movie.end, false, [this](const box& b) {
      if (b.type == box_type("trak")) return read_track(b);
      if (b.type == box_type("mvex")) return read_extends(b);
      return true;
    });
  }

  bool read_track(const box& trak) {
    if (facts_.tracks.size() == max_mp4_tracks) return fail(mp4_fault::too_many_boxes);
    mp4_track track;
    const bool read = each_box(trak.payload, trak.end, false, [&](const box& b) {
      if (b.type == box_type("tkhd")) return read_track_header(b, track);
      if (b.type == box_type("mdia")) return read_media(b, track);
      return true;
    });
    facts_.tracks.push_back(track);
    return read;
  }

  bool read_track_header(const box& tkhd, mp4_track& track) {
    // Version and flags, two times (32 or 64 bits each by version), then the id.
    std::array<std::uint8_t, 24> start{};
    const std::size_t read = read_up_to(tkhd, start);
    if (read == 0) return false;
    const bool wide = start[0] == 1;
    if (read < (wide ? 24u : 16u)) return fail(mp4_fault::malformed);
    track.id = big_endian_32(start.data() + (wide ? 20 : 12));
    return true;
  }

  bool read_media(const box& mdia, mp4_track& track) {
    return each_box(mdia.payload, mdia.end, false, [&](const box& b) {
      if (b.type == box_type("mdhd")) return read_media_header(b, track);
      if (b.type == box_type("hdlr")) return read_handler(b, track);
      return true;
    });
  }

  bool read_media_header(const box& mdhd, mp4_track& track) {
    // Version, flags, two times, the time scale and the duration; times and
    // duration are 64 bits wide in version 1.
    std::array<std::uint8_t, 32> start{};
    const std::size_t read = read_up_to(mdhd, start);
    if (read == 0) return false;
    const bool wide = start[0] == 1;
    if (read < (wide ? 32u : 20u)) return fail(mp4_fault::malformed);
    track.timescale = big_endian_32(start.data() + (wide ? 20 : 12));
    track.header_duration =
        wide ? big_endian_64(start.data() + 24) : big_endian_32(start.data() + 16);
    // All ones: the length is not known.
    if (track.header_duration == (wide ? std::numeric_limits<std::uint64_t>::max() : 0xffffffffu))
      track.header_duration = 0;
    return true;
  }

  bool read_handler(const box& hdlr, mp4_track& track) {
    // Version, flags, a reserved word, then the handler type.
    std::array<std::uint8_t, 12> start{};
    if (!read_start(hdlr, start)) return false;
    const std::uint32_t handler = big_endian_32(start.data() + 8);
    if (handler == box_type("vide")) track.kind = stream_kind::video;
    if (handler == box_type("soun")) track.kind = stream_kind::audio;
    return true;
  }

  bool read_extends(const box& mvex) {
    return each_box(mvex.payload, mvex.end, false, [this](const box& b) {
      if (b.type != box_type("trex")) return true;
      // Version, flags, track id, sample description index, sample duration.
      std::array<std::uint8_t, 16> start{};
      if (!read_start(b, start)) return false;
      if (default_durations_.size() < max_mp4_tracks)
        default_durations_.emplace_back(big_endian_32(start.data() + 4),
                                        big_endian_32(start.data() + 12));
      return true;
    });
  }

  bool read_fragment(const box& moof) {
    return each_box(moof.payload, moof.end, false, [this](const box& b) {
      return b.type != box_type("traf") || read_track_fragment(b);
    });
  }

  bool read_track_fragment(const box& traf) {
    fragment_total* total = nullptr;
    // The default sample length its header (tfhd) gives, if any.
    bool has_default = false;
    std::uint32_t default_duration = 0;
    return each_box(traf.payload, traf.end, false, [&](const box& b) {
      if (b.type == box_type("tfhd")) {
        // Version, flags, track id, then the optional fields its flags name.
        std::array<std::uint8_t, 8> start{};
        if (!read_start(b, start)) return false;
        const std::uint32_t flags = big_endian_32(start.data()) & 0xffffff;
        total = fragment_of(big_endian_32(start.data() + 4));
        has_default = false;
        if (flags & 0x08) {
          const std::uint64_t at = 8 + (flags & 0x01 ? 8 : 0) + (flags & 0x02 ? 4 : 0);
          if (b.payload_size() < at + 4) return fail(mp4_fault::malformed);
          std::array<std::uint8_t, 4> duration{};
          if (!read(b.payload + at, duration)) return fail(mp4_fault::unreadable);
          default_duration = big_endian_32(duration.data());
          has_default = true;
        }
        return true;
      }
      if (b.type == box_type("trun")) return read_run(b, total, has_default, default_duration);
      return true;
    });
  }

  bool read_run(const box& trun, fragment_total* total, bool has_default,
                std::uint32_t default_duration) {
    std::array<std::uint8_t, 8> start{};
    if (!read_start(trun, start)) return false;
    const std::uint32_t flags = big_endian_32(start.data()) & 0xffffff;
    const std::uint64_t samples = big_endian_32(start.data() + 4);
    // Data offset and first sample's flags, when present, come before the
    // samples; each sample has a field for every one of four flags set.
    const std::uint64_t first = 8 + (flags & 0x001 ? 4 : 0) + (flags & 0x004 ? 4 : 0);
    const std::uint64_t entry_size = 4u * static_cast<unsigned>(std::popcount(flags & 0xf00u));
    if (trun.payload_size() < first ||
        (entry_size != 0 && (trun.payload_size() - first) / entry_size < samples))
      return fail(mp4_fault::malformed);
    if (!total) return true;  // samples of no known track

    if (!(flags & 0x100)) {
      if (has_default)
        total->duration =
            saturating_add(total->duration, saturating_multiply(samples, default_duration));
      else
        total->default_length_samples = saturating_add(total->default_length_samples, samples);
      return true;
    }
    // Each sample's duration is the first field of its entry: read in blocks,
    // so that a long run costs a few reads and little memory.
    constexpr std::uint64_t block_entries = 1024;
    std::array<std::uint8_t, block_entries * 16> block{};
    for (std::uint64_t done = 0; done < samples;) {
      const std::uint64_t count = std::min(block_entries, samples - done);
      const std::span<std::uint8_t> bytes(block.data(), count * entry_size);
      if (!read(trun.payload + first + done * entry_size, bytes))
        return fail(mp4_fault::unreadable);
      for (std::uint64_t i = 0; i < count; ++i)
        total->duration = saturating_add(total->duration, big_endian_32(&block[i * entry_size]));
      done += count;
    }
    return true;
  }

  fragment_total* fragment_of(std::uint32_t track_id) {
    for (auto& total : fragments_)
      if (total.track_id == track_id) return &total;
    if (fragments_.size() == max_mp4_tracks) return nullptr;
    fragments_.push_back({.track_id = track_id});
    return &fragments_.back();
  }

  void add_fragments_to_tracks() {
    for (auto& track : facts_.tracks) {
      for (const auto& total : fragments_) {
        if (total.track_id != track.id) continue;
        std::uint64_t default_duration = 0;
        for (const auto& [id, duration] : default_durations_)
          if (id == track.id) default_duration = duration;
        track.fragmented = true;
        track.fragment_duration = saturating_add(
            total.duration, saturating_multiply(total.default_length_samples, default_duration));
      }
    }
  }

  byte_source& source_;
  mp4_facts& facts_;
  std::uint64_t boxes_ = 0;
  std::vector<std::uint8_t> cache_;
  std::uint64_t cache_begin_ = 0;
  std::vector<fragment_total> fragments_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> default_durations_;  // track id, duration
};

}  // namespace

std::optional<double> mp4_track::seconds() const {
  if (timescale == 0) return std::nullopt;
  const std::uint64_t length =
      fragmented ? std::max(header_duration, fragment_duration) : header_duration;
  return static_cast<double>(length) / timescale;
}

mp4_facts read_mp4_facts(byte_source& source) {
  mp4_facts facts;
  box_reader(source, facts).read_file();
  return facts;
}

}  // namespace kavrel
