#include "job/stream_download.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

#include "job/console.h"
#include "job/progress.h"
#include "job/retry_line.h"
#include "job/stream_files.h"
#include "job/written_ranges.h"
#include "net/http.h"
#include "platform/error.h"
#include "platform/own_files.h"

namespace kavrel {

namespace {

struct file_closer {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using file_handle = std::unique_ptr<std::FILE, file_closer>;

std::error_code system_reason(int number = errno) {
  return {number, std::generic_category()};
}

// Writes one stream's body to its file and its progress to the console.
class stream_to_file final : public stream_sink {
 public:
  stream_to_file(const stream_files& files, stream_kind kind, const job_disk& disk, console& out)
      : path_(files.stream(kind)),
        folder_(files.temp_folder),
        name_(files.stream_name(kind)),
        kind_(kind),
        disk_(disk),
        out_(out) {}

  void begin(std::uint64_t announced, bool counted_encoded) override {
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
        if (out_.line_open()) out_.write("\n");
        out_.write(size_line(name_, announced_));
      }
    }
    open_file();
    check_room();
  }

  // Each piece goes to its place in the file: pieces of a stream fetched
  // over several connections come in any order.
  void write(std::uint64_t offset, std::string_view bytes, std::uint64_t progress) override {
    const bool written = disk_.write ? disk_.write(file_.get(), offset, bytes)
                                     : platform::write_at(file_.get(), offset, bytes);
    if (!written) fail_writing(errno);
    written_.add(offset, bytes.size());
    show_pieces(bytes.size(), progress);
  }

  // What the file must hold: the length announced, or an encoded stream's
  // decoded bytes, which no one announced; and whether each byte came.
  stream_written written() const {
    const std::uint64_t length = encoded_ ? written_.end() : announced_;
    return {.length = length, .first_gap = written_.first_gap(length)};
  }

  // After the whole body: the last short piece and the file closed.
  void finish() {
    // An encoded body is measured by its encoded bytes; once it has ended
    // whole, all that was announced has arrived.
    const std::uint64_t final_count = encoded_ ? announced_ : received_;
    if (final_count != last_shown_ && (encoded_ || received_ % chunk_size != 0)) show(final_count);
    out_.flush();
    close_file();
  }

  // After a refusal: what came before it is kept as it is.
  void keep() {
    if (file_) close_file();
  }

 private:
  void close_file() {
    std::FILE* file = file_.release();
    const bool flushed = std::fflush(file) == 0;
    const int flush_errno = errno;
    const bool closed = std::fclose(file) == 0;
    if (!flushed || !closed) fail_writing(flushed ? errno : flush_errno);
  }

  // Our own file, whatever stands at its name: a link, a folder, a pipe or
  // a device there is refused, never written through or waited on.
  void open_file() {
    std::error_code error;
    file_.reset(platform::create_own_file(path_, false, error));
    if (!file_) throw file_error(file_error::operation::create_file, path_, error);
  }

  // A stream that cannot fit is not begun: it would fill the disk and fail
  // all the same, with every later video behind it. The file was opened
  // first, emptying what an earlier try left, so that its room is counted.
  void check_room() {
    free_ = disk_.free_space ? disk_.free_space(folder_) : platform::free_space(folder_);
    if (free_ && announced_ > *free_) {
      discard();
      throw no_space_error(path_, announced_, *free_);
    }
  }

  // A stream that did not fit can never be resumed (a later run starts its
  // streams over): what it wrote is removed, so that the space it holds
  // does not fail the next video too.
  [[noreturn]] void fail_writing(int number) {
    const std::error_code reason = system_reason(number);
    if (reason != std::errc::no_space_on_device)
      throw file_error(file_error::operation::write_file, path_, reason);
    discard();
    throw no_space_error(path_, announced_,
                         std::min<std::uintmax_t>(free_.value_or(received_), received_));
  }

  void discard() {
    if (std::FILE* file = file_.release()) std::fclose(file);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }

  // One update per whole piece of chunk_size bytes, however the network cut
  // the body; the short last piece is shown by finish().
  void show_pieces(std::size_t added, std::uint64_t progress) {
    const std::uint64_t before = received_ / chunk_size;
    received_ += added;
    const std::uint64_t after = received_ / chunk_size;
    for (std::uint64_t piece = before + 1; piece <= after; ++piece)
      show(encoded_ ? progress : piece * chunk_size);
  }

  void show(std::uint64_t count) {
    out_.write_progress(count, announced_);
    last_shown_ = count;
  }

  std::filesystem::path path_, folder_;
  std::string_view name_;
  stream_kind kind_;
  const job_disk& disk_;
  console& out_;
  file_handle file_;
  bool begun_ = false;
  bool encoded_ = false;
  std::uint64_t announced_ = 0, received_ = 0, last_shown_ = 0;
  std::optional<std::uintmax_t> free_;
  written_ranges written_;
};

}  // namespace

stream_result down(const std::string& url, const stream_files& files, stream_kind kind,
                   const job_settings& settings, console& out) {
  stream_to_file file(files, kind, settings.disk, out);
  // A progress line may be open: the retry line starts on a line of its own.
  const stream_outcome outcome =
      fetch_stream(*settings.web, url, settings.stream_headers, file, settings.limits,
                   [&](const retry_notice& notice) { out.write("\n" + retry_line(notice)); });
  if (outcome.how == stream_outcome::ending::refused) {
    file.keep();
    return {.how = stream_result::ending::refused, .refused_status = outcome.status};
  }
  file.finish();
  return {.how = stream_result::ending::complete, .written = file.written()};
}

}  // namespace kavrel
