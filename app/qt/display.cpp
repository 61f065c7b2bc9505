#include "app/qt/display.h"

#include <string_view>

namespace kavrel {

namespace {

bool is_set(const environment_reader& read_variable, const char* name) {
  const char* value = read_variable(name);
  // Qt treats an empty value as no value.
  return value != nullptr && *value != '\0';
}

// Qt reads "-platform" and "-display" with one dash or two.
bool chooses_display(std::string_view argument) {
  if (argument.starts_with("--")) argument.remove_prefix(1);
  return argument == "-platform" || argument == "-display";
}

}  // namespace

bool display_available(int argc, const char* const* argv, const environment_reader& read_variable) {
  if (is_set(read_variable, "DISPLAY") || is_set(read_variable, "WAYLAND_DISPLAY") ||
      is_set(read_variable, "QT_QPA_PLATFORM"))
    return true;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr && chooses_display(argv[i])) return true;
  }
  return false;
}

}  // namespace kavrel
