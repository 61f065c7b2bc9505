#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kavrel {

// Reads one environment variable; nullptr when it is not set.
using environment_reader = std::function<const char*(const char* name)>;

// Whether Qt has somewhere to put the window: an X11 or Wayland display, a
// platform chosen through QT_QPA_PLATFORM, or one of Qt's own options that
// choose either (-platform, -display). Without any of them Qt aborts with a
// core dump, so the program looks first and says so plainly instead.
bool display_available(int argc, const char* const* argv, const environment_reader& read_variable);

// The one line written to standard error when there is no display: Chinese,
// then English.
constexpr std::string_view no_display_notice =
    "没有图形显示（DISPLAY 和 WAYLAND_DISPLAY 都没有设置），Kavrel "
    "的窗口无法打开，请在桌面会话中启动。"
    " No display (neither DISPLAY nor WAYLAND_DISPLAY is set): Kavrel's window cannot open; start "
    "it"
    " from a desktop session.\n";

// The one line written to standard error when a display is set but Qt could
// open none (nothing listens there, or its plugin is missing): Chinese, then
// English, naming the variables that chose it with their values.
std::string unreachable_display_notice(int argc, const char* const* argv,
                                       const environment_reader& read_variable);

}  // namespace kavrel
