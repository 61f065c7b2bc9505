#pragma once

// A process that a test did not start itself (a child of a child), seen from
// outside: its id read from the file it announced it in, then killed and
// waited for, by a handle taken while it surely runs, so that an id used
// again by another process is never mistaken for it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace kavrel::testing {

// The id written in `file`, once the file is there, or nothing when it has
// not come within `limit` (the program that writes it never started). The
// writer renames the file into place whole.
inline std::optional<int> announced_id(const std::filesystem::path& file,
                                       std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code error;
    if (std::filesystem::exists(file, error)) {
      int id = 0;
      if (std::ifstream(file) >> id) return id;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

class watched_process {
 public:
  explicit watched_process(int id) {
#ifdef _WIN32
    handle_ = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(id));
#else
    handle_ = static_cast<int>(::syscall(SYS_pidfd_open, id, 0));
#endif
  }
  ~watched_process() {
#ifdef _WIN32
    if (handle_) CloseHandle(handle_);
#else
    if (handle_ >= 0) ::close(handle_);
#endif
  }
  watched_process(const watched_process&) = delete;
  watched_process& operator=(const watched_process&) = delete;

  bool found() const {
#ifdef _WIN32
    return handle_ != nullptr;
#else
    return handle_ >= 0;
#endif
  }

  // Ends it from outside: with this signal on Linux, with this exit code on
  // Windows (a crash's NTSTATUS code, for one that looks crashed).
  bool kill(std::uint32_t how) {
#ifdef _WIN32
    return TerminateProcess(handle_, how) != 0;
#else
    return ::syscall(SYS_pidfd_send_signal, handle_, static_cast<int>(how), nullptr, 0) == 0;
#endif
  }

  // Whether it ends within `limit`: told by the system, not looked for.
  bool ends_within(std::chrono::milliseconds limit) {
#ifdef _WIN32
    return WaitForSingleObject(handle_, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
#else
    pollfd ended{handle_, POLLIN, 0};
    return ::poll(&ended, 1, static_cast<int>(limit.count())) == 1;
#endif
  }

 private:
#ifdef _WIN32
  HANDLE handle_ = nullptr;
#else
  int handle_ = -1;
#endif
};

}  // namespace kavrel::testing
