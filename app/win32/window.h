#pragma once

// The native Windows window: the controls of layout::controls as Win32
// controls, scaled for the display the window is on.

#include <windows.h>

#include <cstddef>

#include "app/window_commands.h"

namespace kavrel::win32 {

// The control id of row `index` of layout::controls, for GetDlgItem. Ids
// stay clear of IDOK and IDCANCEL, which the dialog keys send.
constexpr int control_id(std::size_t index) {
  return 100 + static_cast<int>(index);
}

// Builds the window with its controls, laid out for the display it is on,
// and shows it as `show` says (SW_SHOW...). The buttons run `commands`, each
// to its end before the window answers again; what a command throws is
// reported on `commands.errors` by the report both windows share, after
// what the command wrote on `commands.out`. DestroyWindow ends the window; its end
// also ends the thread's message loop. Throws std::invalid_argument when
// `commands.out` is null, std::runtime_error when Windows refuses to make the
// window.
HWND build_window(window_commands commands, int show);

// Builds the window and runs the message loop until the window is closed.
int gui(window_commands commands);

}  // namespace kavrel::win32
