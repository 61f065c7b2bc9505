#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "job/job_listener.h"
#include "net/http.h"
#include "net/transfer_limits.h"
#include "net/web_session.h"

namespace kavrel {

// Where finished videos go, and where their streams wait to be joined. The
// shipped folders are relative to the working directory; tests pass
// absolute ones.
struct job_folders {
  std::filesystem::path download = "Sorvane";
  std::filesystem::path temp() const { return download / "temp"; }
};

// The disk as the job sees it: how much room a folder has, and the writing
// of a stream's bytes to its file. Either left empty is the system's own;
// a test hands in a disk that fills up, without filling one.
struct job_disk {
  // The bytes free in a folder, or nothing when that is not known.
  std::function<std::optional<std::uintmax_t>(const std::filesystem::path& folder)> free_space{};
  // Writes all of `bytes` to the file at `offset`, or returns false with
  // errno set.
  std::function<bool(std::FILE* file, std::uint64_t offset, std::string_view bytes)> write{};
};

// What a download job is handed from above: its folders, how long to wait,
// the headers every stream request carries, who is told of its phases, and
// the ffmpeg that joins the streams, and its disk.
struct job_settings {
  job_folders folders{};
  transfer_limits limits{};
  header_list stream_headers{};
  job_listener listener{};
  // Found once by ffmpeg_ready before the jobs of a command; empty when it
  // was not, and the join then fails as one whose ffmpeg cannot start.
  std::filesystem::path ffmpeg{};
  // How long a finished join waits before its file is put in place and the
  // stream files are removed (see mainmux), taken with limits.sleep.
  std::chrono::milliseconds join_wait = std::chrono::seconds(1);
  job_disk disk{};
  // The connections the streams are fetched over, kept for the next stream.
  std::shared_ptr<web_session> web = std::make_shared<web_session>();
};

}  // namespace kavrel
