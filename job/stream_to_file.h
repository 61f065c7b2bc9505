#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "job/settings.h"
#include "job/written_ranges.h"
#include "media/joined_file_check.h"
#include "media/stream_kind.h"
#include "net/http.h"

namespace kavrel {

class console_section;
class disk_room;
struct stream_files;

// Writes one stream's body to its file and its size and progress to its
// console section. Its file is opened (emptied) when a body begins, after
// the room for it is counted by `room` beside the job's other stream: a
// stream that does not fit is not begun, and one that meets a full disk
// leaves no file behind.
class stream_to_file final : public stream_sink {
 public:
  stream_to_file(const stream_files& files, stream_kind kind, const job_disk& disk,
                 console_section& out, disk_room& room);
  ~stream_to_file() override;

  void begin(std::uint64_t announced, bool counted_encoded) override;
  // Each piece goes to its place in the file: pieces of a stream fetched
  // over several connections come in any order.
  void write(std::uint64_t offset, std::string_view bytes, std::uint64_t progress) override;

  // What the file must hold: the length announced, or an encoded stream's
  // decoded bytes, which no one announced; and whether each byte came.
  stream_written written() const;
  // After the whole body: the last short piece and the file closed.
  void finish();
  // After a refusal or a failure: what came before it is kept as it is.
  void keep();
  // The stream is given up: its file, when this opened it, is removed.
  void remove();
  // Whether a body began, and so its file was opened and emptied.
  bool begun() const { return begun_; }

 private:
  struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  using file_handle = std::unique_ptr<std::FILE, file_closer>;

  void close_file();
  void open_file();
  void check_room();
  [[noreturn]] void fail_writing(int number);
  void discard();
  void show_pieces(std::size_t added, std::uint64_t progress);
  void show(std::uint64_t count);

  std::filesystem::path path_, folder_;
  std::string_view name_;
  stream_kind kind_;
  const job_disk& disk_;
  console_section& out_;
  disk_room& room_;
  file_handle file_;
  bool begun_ = false;
  bool encoded_ = false;
  std::uint64_t announced_ = 0, received_ = 0, last_shown_ = 0;
  std::optional<std::uintmax_t> free_;
  written_ranges written_;
};

}  // namespace kavrel
