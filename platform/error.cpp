/*
 * Builds the message of a file error once, at construction, from the step that failed, the path in
 * UTF-8 and the system's text for the code. The out-of-space error extends that message with byte
 * counts.
 */
#include "platform/error.h"

#include "platform/platform.h"

namespace kavrel {

namespace {

std::string describe(file_error::operation step, const std::filesystem::path& path,
                     std::error_code code) {
  std::string verb;
  switch (step) {
    case file_error::operation::create_folder:
      verb = "cannot create folder ";
      break;
    case file_error::operation::create_file:
      verb = "cannot create ";
      break;
    case file_error::operation::write_file:
      verb = "cannot write ";
      break;
  }
  return verb + platform::utf8_from_path(path) + ": " + code.message();
}

}  // namespace

// The base is initialised before the members, so describe reads path before path_ takes it over by
// move.
file_error::file_error(operation step, std::filesystem::path path, std::error_code code)
    : error(describe(step, path, code)), step_(step), path_(std::move(path)), code_(code) {}

// message_ starts from the text file_error has already built, so the moved-from path is not needed
// again.
no_space_error::no_space_error(std::filesystem::path path, std::uintmax_t needed,
                               std::uintmax_t free)
    : file_error(operation::write_file, std::move(path),
                 std::make_error_code(std::errc::no_space_on_device)),
      message_(std::string(file_error::what()) + " (" + std::to_string(needed) +
               " bytes needed, " + std::to_string(free) + " free)"),
      needed_(needed),
      free_(free) {}

}  // namespace kavrel
