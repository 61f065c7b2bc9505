#pragma once

// Kavrel's own files in its folders: made so that whatever else stands at
// their names is never written through or waited on.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace kavrel::platform {

// What may stand at the name of one of our files that we will not write:
// a link (written through, it would put our bytes wherever it points) and a
// file that is no plain file (a pipe would hold the writer until someone
// reads; a device or a socket is no place for a video). A folder there is
// std::errc::is_a_directory.
enum class own_file_refusal {
  link = 1,
  not_a_file,
};

const std::error_category& own_file_category();
std::error_code make_error_code(own_file_refusal refusal);

// Opens the file at `path` for writing, emptied, as our own: a plain file
// already there is reused, nothing there makes one; a link, a folder or
// anything that is not a plain file is refused at once, never followed or
// opened in a way that could wait. With `exclusive`, any file already there
// is refused as well (std::errc::file_exists), so that the file is this
// run's alone. Returns the open file, or nothing with `error` set.
std::FILE* create_own_file(const std::filesystem::path& path, bool exclusive,
                           std::error_code& error);

// Writes all of `bytes` into `file` at `offset`, whatever was written where
// before, without moving or using the file's own position or buffer. Returns
// false with errno set (ENOSPC when the disk is full) when it could not.
bool write_at(std::FILE* file, std::uint64_t offset, std::string_view bytes);

// How many units of this system's name length limit one character counts
// for, given as its UTF-8 bytes: bytes on Linux, UTF-16 units on Windows.
std::size_t name_units(std::string_view utf8_character);

// The longest file name, in those units, that this system keeps.
constexpr std::size_t longest_name = 255;

// The bytes free for a file written in `folder`, or nothing when the system
// does not say.
std::optional<std::uintmax_t> free_space(const std::filesystem::path& folder);

}  // namespace kavrel::platform

template <>
struct std::is_error_code_enum<kavrel::platform::own_file_refusal> : std::true_type {};
