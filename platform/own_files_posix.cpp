#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/own_files.h"

namespace kavrel::platform {

namespace {

// What stands at a name, as lstat or fstat tell it, when it is not ours to write.
std::error_code refusal_of_kind(mode_t mode) {
  if (S_ISREG(mode)) return {};
  if (S_ISLNK(mode)) return own_file_refusal::link;
  if (S_ISDIR(mode)) return std::make_error_code(std::errc::is_a_directory);
  return own_file_refusal::not_a_file;
}

std::error_code system_reason(int number) {
  return {number, std::generic_category()};
}

// Empties the open file once it is known to be a plain one. O_NONBLOCK,
// left on, changes nothing for a plain file. A file that is empty already
// (the usual case: just made) is left alone: on ext4 a truncation to zero
// marks the file to be flushed to disk when it is closed, which for a stream
// of hundreds of MB held the download up by a third of a second at its end.
std::error_code emptied_plain_file(int descriptor) {
  struct stat opened {};
  if (::fstat(descriptor, &opened) != 0) return system_reason(errno);
  if (const std::error_code refusal = refusal_of_kind(opened.st_mode)) return refusal;
  if (opened.st_size != 0 && ::ftruncate(descriptor, 0) != 0) return system_reason(errno);
  return {};
}

}  // namespace

std::FILE* create_own_file(const std::filesystem::path& path, bool exclusive,
                           std::error_code& error) {
  error.clear();
  // A look first, so that a pipe or a device is never opened at all.
  struct stat there {};
  if (::lstat(path.c_str(), &there) == 0) {
    error =
        exclusive ? std::make_error_code(std::errc::file_exists) : refusal_of_kind(there.st_mode);
    if (error) return nullptr;
  }
  // The open itself refuses what may have come since the look: O_NOFOLLOW a
  // link, O_NONBLOCK keeps a pipe from holding the open until a reader
  // comes, and the file is emptied only once it is known to be a plain one.
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (exclusive) flags |= O_EXCL;
  const int descriptor = ::open(path.c_str(), flags, 0666);
  if (descriptor < 0) {
    const int number = errno;
    if (number == ELOOP)
      error = own_file_refusal::link;
    else if (number == ENXIO)  // a pipe that no one reads
      error = own_file_refusal::not_a_file;
    else
      error = system_reason(number);
    return nullptr;
  }
  error = emptied_plain_file(descriptor);
  if (!error) {
    if (std::FILE* file = ::fdopen(descriptor, "wb")) return file;
    error = system_reason(errno);
  }
  ::close(descriptor);
  return nullptr;
}

std::size_t name_units(std::string_view utf8_character) {
  return utf8_character.size();
}

bool write_at(std::FILE* file, std::uint64_t offset, std::string_view bytes) {
  const int descriptor = fileno(file);
  while (!bytes.empty()) {
    const ssize_t written =
        ::pwrite(descriptor, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) {
      errno = ENOSPC;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
    offset += static_cast<std::uint64_t>(written);
  }
  return true;
}

}  // namespace kavrel::platform
