#include "job/stream_to_file.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "job/console_section.h"
#include "job/disk_room.h"
#include "job/progress.h"
#include "job/stream_files.h"
#include "platform/error.h"
#include "platform/own_files.h"

namespace kavrel {

namespace {

std::error_code system_reason(int number = errno) {
  return {number, std::generic_category()};
}

}  // namespace

stream_to_file::stream_to_file(const stream_files& files, stream_kind kind, const job_disk& disk,
                               console_section& out, disk_room& room)
    : path_(files.stream(kind)),
      folder_(files.temp_folder),
      name_(files.stream_name(kind)),
      kind_(kind),
      disk_(disk),
      out_(out),
      room_(room) {}

stream_to_file::~stream_to_file() = default;

void stream_to_file::begin(std::uint64_t announced, bool counted_encoded) {
  const bool first = !begun_;
  // A stream that starts over as another version of another length: the
  // size shown must be the one now fetched.
  const bool resized = begun_ && announced != announced_;
  begun_ = true;
  announced_ = announced;
  encoded_ = counted_encoded;
  received_ = last_shown_ = 0;
  written_.clear();
  if (first) {
    // The video's size line stands apart from the audio's progress bar.
    if (kind_ == stream_kind::video) out_.write("\n");
    out_.write(size_line(name_, announced_));
  } else {
    if (file_) close_file();  // the stream starts over: so does its file
    if (resized) {
      out_.end_line();
      out_.write(size_line(name_, announced_));
    }
  }
  open_file();
  check_room();
}

void stream_to_file::write(std::uint64_t offset, std::string_view bytes, std::uint64_t progress) {
  const bool written = disk_.write ? disk_.write(file_.get(), offset, bytes)
                                   : platform::write_at(file_.get(), offset, bytes);
  if (!written) fail_writing(errno);
  written_.add(offset, bytes.size());
  room_.wrote(kind_, bytes.size());
  show_pieces(bytes.size(), progress);
}

stream_written stream_to_file::written() const {
  const std::uint64_t length = encoded_ ? written_.end() : announced_;
  return {.length = length, .first_gap = written_.first_gap(length)};
}

void stream_to_file::finish() {
  // An encoded body is measured by its encoded bytes; once it has ended
  // whole, all that was announced has arrived.
  const std::uint64_t final_count = encoded_ ? announced_ : received_;
  if (final_count != last_shown_ && (encoded_ || received_ % chunk_size != 0)) show(final_count);
  out_.flush();
  close_file();
}

void stream_to_file::keep() {
  if (file_) close_file();
}

void stream_to_file::remove() {
  if (!begun_) return;
  discard();
}

void stream_to_file::close_file() {
  std::FILE* file = file_.release();
  const bool flushed = std::fflush(file) == 0;
  const int flush_errno = errno;
  const bool closed = std::fclose(file) == 0;
  if (!flushed || !closed) fail_writing(flushed ? errno : flush_errno);
}

// Our own file, whatever stands at its name: a link, a folder, a pipe or
// a device there is refused, never written through or waited on.
void stream_to_file::open_file() {
  std::error_code error;
  file_.reset(platform::create_own_file(path_, false, error));
  if (!file_) throw file_error(file_error::operation::create_file, path_, error);
}

// A stream that cannot fit is not begun: it would fill the disk and fail
// all the same, with every later video behind it. The file was opened
// first, emptying what an earlier try left, so that its room is counted;
// so is what the other stream of the job still has to write.
void stream_to_file::check_room() {
  free_ = disk_.free_space ? disk_.free_space(folder_) : platform::free_space(folder_);
  if (auto short_of_room = room_.begin(kind_, announced_, free_)) {
    discard();
    throw *short_of_room;
  }
}

// A stream that did not fit can never be resumed (a later run starts its
// streams over): what it wrote is removed, so that the space it holds
// does not fail the next video too.
void stream_to_file::fail_writing(int number) {
  const std::error_code reason = system_reason(number);
  if (reason != std::errc::no_space_on_device)
    throw file_error(file_error::operation::write_file, path_, reason);
  const std::optional<std::uintmax_t> free_now =
      disk_.free_space ? disk_.free_space(folder_) : platform::free_space(folder_);
  no_space_error full = room_.full(kind_, free_now);
  discard();
  throw full;
}

void stream_to_file::discard() {
  if (std::FILE* file = file_.release()) std::fclose(file);
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
  room_.ended(kind_);
}

// One update per whole piece of chunk_size bytes, however the network cut
// the body; the short last piece is shown by finish().
void stream_to_file::show_pieces(std::size_t added, std::uint64_t progress) {
  const std::uint64_t before = received_ / chunk_size;
  received_ += added;
  const std::uint64_t after = received_ / chunk_size;
  for (std::uint64_t piece = before + 1; piece <= after; ++piece)
    show(encoded_ ? progress : piece * chunk_size);
}

void stream_to_file::show(std::uint64_t count) {
  out_.write_progress(count, announced_);
  last_shown_ = count;
}

}  // namespace kavrel
