#include "job/both_streams.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "job/console.h"
#include "job/console_section.h"
#include "job/disk_room.h"
#include "job/retry_line.h"
#include "job/stream_files.h"
#include "job/stream_to_file.h"
#include "net/error.h"
#include "net/running_streams.h"
#include "platform/error.h"

namespace kavrel {

namespace {

// The reason a failed address gave, on one line whatever its words hold.
std::string one_line(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return text;
}

std::string backup_line(stream_kind kind, const std::string& reason, std::size_t number,
                        std::size_t count, const std::string& url) {
  return std::string(kind == stream_kind::audio ? "音频流" : "视频流") + "下载失败（" + reason +
         "），改用备用地址（第" + std::to_string(number) + "个，共" + std::to_string(count) +
         "个）：" + url + "\n";
}

// One stream of the job, from its address or from the backups in turn
// while the one before failed for good. The last address tried is kept in
// `used`: a refusal is said with the address that gave it. A full disk, a
// file failure or anything not of the request ends it at once: another
// server would meet the same disk.
class stream_run {
 public:
  stream_run(stream_kind kind, stream_addresses addresses, const stream_files& files,
             const job_settings& settings, console_section& out, disk_room& room,
             running_streams& net)
      : kind_(kind),
        addresses_(addresses),
        files_(files),
        settings_(settings),
        out_(out),
        room_(room),
        net_(net),
        used_(addresses.first),
        // A progress line may be open: the retry line starts on a line of its own.
        on_retry_([this](const retry_notice& notice) { out_.write("\n" + retry_line(notice)); }) {}

  // Asks for the stream at the address in use, or at the next that can be
  // asked; when none can, the stream has failed.
  void start() {
    sink_ = std::make_unique<stream_to_file>(files_, kind_, settings_.disk, out_, room_);
    try {
      id_ = net_.start(used_, settings_.stream_headers, *sink_, settings_.limits, on_retry_);
    } catch (...) {
      failed(std::current_exception());
    }
  }

  bool owns(running_streams::stream_id id) const { return running() && id == id_; }
  bool running() const { return !result_ && !failure_; }
  const std::optional<stream_result>& result() const { return result_; }
  const std::exception_ptr& failure() const { return failure_; }
  const std::string& used() const { return used_; }

  void ended(const running_streams::ended& how) {
    opened_ = opened_ || sink_->begun();
    if (how.failure) return failed(how.failure);
    try {
      if (how.outcome->how == stream_outcome::ending::refused) {
        sink_->keep();
        const long status = how.outcome->status;
        if (!next_address("HTTP状态码" + std::to_string(status)))
          result_ = stream_result{.how = stream_result::ending::refused, .refused_status = status};
        return;
      }
      sink_->finish();
      result_ = stream_result{.how = stream_result::ending::complete, .written = sink_->written()};
    } catch (...) {
      fail(std::current_exception());
    }
  }

  // Ends it at once with `failure`, whatever it was doing.
  void fail(std::exception_ptr failure) {
    if (running()) net_.cancel(id_);
    failure_ = std::move(failure);
  }

  // Its stream file, when one of its answers opened it, is removed.
  void remove_file() {
    if (sink_) sink_->remove();
    if (opened_) {
      std::error_code ignored;
      std::filesystem::remove(files_.stream(kind_), ignored);
    }
    room_.ended(kind_);
  }

 private:
  void failed(const std::exception_ptr& failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const request_error& error) {
      if (next_address(one_line(error.detail()))) return;
    } catch (...) {
    }
    failure_ = failure;
  }

  // Moves on to the next backup, saying why: false when none is left.
  bool next_address(const std::string& reason) {
    if (next_ == addresses_.backups.size()) return false;
    used_ = addresses_.backups[next_++];
    out_.end_line();
    out_.write(backup_line(kind_, reason, next_, addresses_.backups.size(), used_));
    start();
    return true;
  }

  stream_kind kind_;
  stream_addresses addresses_;
  const stream_files& files_;
  const job_settings& settings_;
  console_section& out_;
  disk_room& room_;
  running_streams& net_;
  std::string used_;
  std::size_t next_ = 0;  // the next backup
  retry_listener on_retry_;
  std::unique_ptr<stream_to_file> sink_;
  running_streams::stream_id id_ = 0;
  bool opened_ = false;  // an answer opened its stream file
  std::optional<stream_result> result_;
  std::exception_ptr failure_;
};

bool is_no_space(const std::exception_ptr& failure) {
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const no_space_error&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

both_streams fetch_both(stream_addresses audio_at, stream_addresses video_at,
                        const stream_files& files, const job_settings& settings, console& out) {
  console_section audio_out(out, console_section::state::live);
  console_section video_out(out, console_section::state::holding);
  disk_room room(files.audio, files.video);
  running_streams net(*settings.web, settings.limits.sleep);
  stream_run audio(stream_kind::audio, audio_at, files, settings, audio_out, room, net);
  stream_run video(stream_kind::video, video_at, files, settings, video_out, room, net);
  const job_listener& listener = settings.listener;
  audio.start();
  // An audio address that cannot be asked ends the job before the video is asked.
  if (audio.failure()) std::rethrow_exception(audio.failure());
  video.start();
  for (;;) {
    // A stream found not to fit when the other began ends now.
    for (stream_run* each : {&audio, &video})
      if (auto short_of_room =
              room.taken_out(each == &audio ? stream_kind::audio : stream_kind::video)) {
        each->fail(std::make_exception_ptr(*short_of_room));
        each->remove_file();
      }
    if (audio.failure() || (room.disk_full() && video.failure())) {
      // Fetched one after the other, the video would never have begun.
      const std::exception_ptr failure = audio.failure() ? audio.failure() : video.failure();
      video.fail(failure);
      video.remove_file();
      if (is_no_space(failure)) audio.remove_file();
      std::rethrow_exception(failure);
    }
    if (audio.result() && video_out.holding()) {
      if (listener.stream_ended) listener.stream_ended(stream_kind::audio, audio.result()->complete());
      video_out.release();
    }
    if (audio.result() && video.failure()) {
      // The audio's room is what the next video may need.
      if (is_no_space(video.failure())) audio.remove_file();
      std::rethrow_exception(video.failure());
    }
    if (audio.result() && video.result()) {
      if (listener.stream_ended) listener.stream_ended(stream_kind::video, video.result()->complete());
      return {*audio.result(), *video.result(), audio.used(), video.used()};
    }
    const auto ended = net.next_ended();
    if (!ended) throw std::logic_error("a stream of the job neither runs nor ended");
    (audio.owns(ended->id) ? audio : video).ended(*ended);
  }
}

}  // namespace kavrel
