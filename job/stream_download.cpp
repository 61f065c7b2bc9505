#include "job/stream_download.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>

#include "job/console.h"
#include "job/progress.h"
#include "job/retry_line.h"
#include "job/stream_files.h"
#include "net/error.h"
#include "net/http.h"
#include "platform/platform.h"

namespace kavrel {

namespace {

constexpr std::size_t file_buffer_size = 256 * 1024;

struct file_closer {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using file_handle = std::unique_ptr<std::FILE, file_closer>;

std::error_code system_reason(int number = errno) {
  return {number, std::generic_category()};
}

std::uint64_t parse_length(const std::string& url, std::optional<std::string_view> header) {
  using failure = request_error::failure;
  if (!header)
    throw request_error(failure::no_length, url, "answered without a content-length",
                        url + " answered without a content-length");
  std::uint64_t length = 0;
  const auto [end, error] =
      std::from_chars(header->data(), header->data() + header->size(), length);
  if (error != std::errc() || end != header->data() + header->size())
    throw request_error(failure::bad_length, url,
                        "answered with an invalid content-length: " + std::string(*header),
                        url + " answered with an invalid content-length: " + std::string(*header));
  return length;
}

// Writes one stream's body to its file and its progress to the console.
class stream_to_file final : public stream_receiver {
 public:
  stream_to_file(const std::string& url, std::filesystem::path path, std::string_view base_name,
                 std::string_view type, console& out)
      : url_(url), path_(std::move(path)), base_name_(base_name), type_(type), out_(out) {}

  long status() const { return status_; }

  // Where a further try picks up: the bytes already in the file, unless the
  // body is encoded, whose ranges count encoded bytes.
  std::uint64_t resume_offset() const override { return encoded_ ? 0 : received_; }

  void on_answer(long status, const response_headers& headers) override {
    const std::uint64_t length = parse_length(url_, headers.find("content-length"));
    if (file_) return continue_answer(status, headers, length);
    announced_ = length;
    status_ = status;
    if (status != 200) return;
    const auto encoding = headers.find("content-encoding");
    encoded_ = encoding && *encoding != "identity";
    if (type_ == "mp4") out_.write("\n");
    out_.write(size_line(base_name_, type_, announced_));
    open_file("wb");
  }

  void on_body(std::string_view bytes, std::uint64_t wire_bytes) override {
    if (status_ != 200) return;  // the body of a refusal is not kept
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size())
      throw file_error(file_error::operation::write_file, path_, system_reason());
    show_pieces(bytes.size(), wire_bytes);
  }

  // After the body has ended: the last short piece, the file closed, and the
  // length checked against what was announced.
  void finish() {
    if (status_ != 200) return;
    // An encoded body is measured by its bytes on the wire; once it has ended
    // whole, all that was announced has arrived.
    const std::uint64_t final_count = encoded_ ? announced_ : received_;
    if (final_count != last_shown_ && (encoded_ || received_ % chunk_size != 0)) show(final_count);
    out_.flush();
    close_file();
    if (!encoded_ && received_ != announced_) {
      const std::string detail = "ended after " + std::to_string(received_) + " of " +
                                 std::to_string(announced_) + " bytes";
      throw request_error(request_error::failure::cut, url_, detail, url_ + " " + detail);
    }
  }

 private:
  // The answer to a further try, the file being open already.
  void continue_answer(long status, const response_headers& headers, std::uint64_t length) {
    if (status == 206 && received_ > 0) {
      const auto range = headers.find("content-range");
      const std::string expected_start = "bytes " + std::to_string(received_) + "-";
      if ((range && !range->starts_with(expected_start)) || received_ + length != announced_)
        throw request_error(request_error::failure::bad_length, url_,
                            "sent a different part than the rest that was asked for",
                            url_ + " sent a different part than the rest that was asked for");
      return;  // the rest is appended to the open file
    }
    if (status == 200) {
      // The server sends the whole body again: start the file over.
      announced_ = length;
      received_ = 0;
      const auto encoding = headers.find("content-encoding");
      encoded_ = encoding && *encoding != "identity";
      close_file();
      open_file("wb");
      return;
    }
    // Refused when asked again (a signed address that expired meanwhile):
    // a refusal like the first answer's, with what was fetched kept.
    status_ = status;
    close_file();
  }

  void close_file() {
    std::FILE* file = file_.release();
    const bool flushed = std::fflush(file) == 0;
    const int flush_errno = errno;
    const bool closed = std::fclose(file) == 0;
    if (!flushed || !closed)
      throw file_error(file_error::operation::write_file, path_,
                       system_reason(flushed ? errno : flush_errno));
  }

  void open_file(const char* mode) {
    file_.reset(platform::open_file(path_, mode));
    if (!file_) throw file_error(file_error::operation::create_file, path_, system_reason());
    std::setvbuf(file_.get(), nullptr, _IOFBF, file_buffer_size);
  }

  // One update per whole piece of chunk_size bytes, however the network cut
  // the body; the short last piece is shown by finish().
  void show_pieces(std::size_t added, std::uint64_t wire_bytes) {
    const std::uint64_t before = received_ / chunk_size;
    received_ += added;
    const std::uint64_t after = received_ / chunk_size;
    for (std::uint64_t piece = before + 1; piece <= after; ++piece)
      show(encoded_ ? wire_bytes : piece * chunk_size);
  }

  void show(std::uint64_t count) {
    out_.write_progress(count, announced_);
    last_shown_ = count;
  }

  const std::string& url_;
  std::filesystem::path path_;
  std::string_view base_name_, type_;
  console& out_;
  file_handle file_;
  long status_ = 0;
  bool encoded_ = false;
  std::uint64_t announced_ = 0, received_ = 0, last_shown_ = 0;
};

}  // namespace

stream_result down(const std::string& url, const stream_files& files, std::string_view type,
                   const job_settings& settings, console& out) {
  stream_to_file receiver(url, files.stream(type), files.base_name, type, out);
  // A progress line may be open: the retry line starts on a line of its own.
  fetch_stream(url, settings.stream_headers, receiver, settings.limits,
               [&](const retry_notice& notice) { out.write("\n" + retry_line(notice)); });
  receiver.finish();
  return {receiver.status()};
}

}  // namespace kavrel
