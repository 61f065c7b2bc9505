#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// after windows.h
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>

#include "platform/own_files.h"

namespace kavrel::platform {

namespace {

std::error_code system_reason(DWORD number) {
  return {static_cast<int>(number), std::system_category()};
}

// What the attributes of a name say stands there, when it is not ours to
// write: a reparse point (a symbolic link or a junction) or a folder.
std::error_code refusal_of_attributes(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return own_file_refusal::link;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return std::make_error_code(std::errc::is_a_directory);
  return {};
}

// The open handle is a plain file on a disk, and is emptied.
std::error_code emptied_plain_file(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(handle, &information)) return system_reason(GetLastError());
  if (const std::error_code refusal = refusal_of_attributes(information.dwFileAttributes))
    return refusal;
  if (GetFileType(handle) != FILE_TYPE_DISK) return own_file_refusal::not_a_file;
  if (!SetEndOfFile(handle)) return system_reason(GetLastError());
  return {};
}

}  // namespace

std::FILE* create_own_file(const std::filesystem::path& path, bool exclusive,
                           std::error_code& error) {
  error.clear();
  const DWORD there = GetFileAttributesW(path.c_str());
  if (there != INVALID_FILE_ATTRIBUTES) {
    error = exclusive ? std::make_error_code(std::errc::file_exists) : refusal_of_attributes(there);
    if (error) return nullptr;
  }
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link that came since the look as
  // itself, never what it points to; the handle's own attributes then say
  // it is one.
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, exclusive ? CREATE_NEW : OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD number = GetLastError();
    const DWORD now = GetFileAttributesW(path.c_str());
    // A folder is refused as "access denied", which would send the user
    // looking at permissions.
    if (now != INVALID_FILE_ATTRIBUTES && (error = refusal_of_attributes(now))) return nullptr;
    if (number == ERROR_FILE_EXISTS || number == ERROR_ALREADY_EXISTS)
      error = std::make_error_code(std::errc::file_exists);
    else
      error = system_reason(number);
    return nullptr;
  }
  error = emptied_plain_file(handle);
  if (error) {
    CloseHandle(handle);
    return nullptr;
  }
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (descriptor < 0) {
    error = std::make_error_code(std::errc::too_many_files_open);
    CloseHandle(handle);
    return nullptr;
  }
  if (std::FILE* file = _fdopen(descriptor, "wb")) return file;
  error = std::make_error_code(std::errc::too_many_files_open);
  _close(descriptor);
  return nullptr;
}

// Windows' names hold 255 UTF-16 units: a character beyond the first 65536
// takes two, every other one. Under Wine the files are the host's, whose
// names hold 255 bytes of UTF-8 (62 emoji are 124 units but 248 bytes): there
// the bytes count, as on Linux.
std::size_t name_units(std::string_view utf8_character) {
  const bool under_wine =
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  if (under_wine) return utf8_character.size();
  return utf8_character.size() == 4 ? 2 : 1;
}

bool write_at(std::FILE* file, std::uint64_t offset, std::string_view bytes) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  while (!bytes.empty()) {
    // The offset goes with each write: the handle's own position is not used.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), asked, &written, &at)) {
      const DWORD reason = GetLastError();
      errno = reason == ERROR_DISK_FULL || reason == ERROR_HANDLE_DISK_FULL ? ENOSPC : EIO;
      return false;
    }
    if (written == 0) {
      errno = ENOSPC;
      return false;
    }
    bytes.remove_prefix(written);
    offset += written;
  }
  return true;
}

}  // namespace kavrel::platform
