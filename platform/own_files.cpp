/*
 * Turns an own_file_refusal into a std::error_code whose category words it, and asks the system
 * how much room a folder has.
 */
#include "platform/own_files.h"

#include <string>

namespace kavrel::platform {

namespace {

class own_file_error_category : public std::error_category {
 public:
  const char* name() const noexcept override { return "own file"; }
  std::string message(int value) const override {
    switch (static_cast<own_file_refusal>(value)) {
      case own_file_refusal::link:
        return "a link stands at this name, and nothing is written through one";
      case own_file_refusal::not_a_file:
        return "something that is not a plain file (a pipe, a device or a socket) stands at "
               "this name";
    }
    return "something that is not a plain file stands at this name";
  }
};

}  // namespace

const std::error_category& own_file_category() {
  static const own_file_error_category category;
  return category;
}

// Assigning an own_file_refusal to a std::error_code calls this, through the is_error_code_enum
// mark in own_files.h.
std::error_code make_error_code(own_file_refusal refusal) {
  return {static_cast<int>(refusal), own_file_category()};
}

std::optional<std::uintmax_t> free_space(const std::filesystem::path& folder) {
  std::error_code error;
  const std::filesystem::space_info space = std::filesystem::space(folder, error);
  // Some file systems (network and virtual ones) answer with no size at all:
  // that says nothing of the room they have.
  constexpr auto unknown = static_cast<std::uintmax_t>(-1);
  // Zero available with a real capacity passes this test: a full disk gives 0, not nullopt.
  if (error || space.available == unknown || space.capacity == 0 || space.capacity == unknown)
    return std::nullopt;
  // `available` leaves out space reserved for privileged processes, so it can be smaller than
  // `free`.
  return space.available;
}

}  // namespace kavrel::platform
