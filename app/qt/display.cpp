#include "app/qt/display.h"

#include <cstddef>
#include <string>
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

// The value as it may appear inside the one line: no control characters (a
// newline would break the line), and short.
std::string printable(std::string_view value) {
  constexpr std::size_t longest = 100;
  std::string shown;
  for (const char c : value.substr(0, longest))
    shown += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
  if (value.size() > longest) shown += "...";
  return shown;
}

// "DISPLAY=:55, WAYLAND_DISPLAY=wayland-1": what chose the display.
std::string display_names(int argc, const char* const* argv,
                          const environment_reader& read_variable) {
  std::string names;
  const auto add = [&names](std::string_view name, std::string_view value) {
    if (!names.empty()) names += ", ";
    names += std::string(name) + "=" + printable(value);
  };
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    if (is_set(read_variable, name)) add(name, read_variable(name));
  for (int i = 1; i + 1 < argc; ++i)
    if (argv[i] != nullptr && argv[i + 1] != nullptr && chooses_display(argv[i]))
      add(argv[i], argv[i + 1]);
  return names;
}

}  // namespace

std::string unreachable_display_notice(int argc, const char* const* argv,
                                       const environment_reader& read_variable) {
  const std::string names = display_names(argc, argv, read_variable);
  return "无法打开图形显示（" + names +
         "），Kavrel 的窗口无法打开，请确认这个显示还在运行，或在桌面会话中启动。"
         " Cannot open the display (" +
         names +
         "): Kavrel's window cannot open; check that this display is running, or start it "
         "from a desktop session.\n";
}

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
