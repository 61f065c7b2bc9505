// Drives a running Kavrel window as a person would: waits for the window
// titled "Kavrel", types the given number into the entry key by key and
// presses the single-video button. Exits 0 once the press is sent, 1 when no
// window came within the given seconds.
//
//   press_download.exe NUMBER [SECONDS]

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/layout.h"
#include "app/win32/window.h"

namespace {

std::size_t row_named(std::string_view name) {
  for (std::size_t i = 0; i < kavrel::layout::controls.size(); ++i)
    if (kavrel::layout::controls[i].name == name) return i;
  std::fprintf(stderr, "no control named %.*s\n", static_cast<int>(name.size()), name.data());
  std::exit(2);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fputs("usage: press_download.exe NUMBER [SECONDS]\n", stderr);
    return 2;
  }
  const std::wstring number = argv[1];
  const int seconds = argc > 2 ? _wtoi(argv[2]) : 60;

  // The window exists a moment before its controls do: wait for both.
  HWND window = nullptr, entry = nullptr, button = nullptr;
  for (int waited = 0; !(entry && button) && waited < seconds * 10; ++waited) {
    window = FindWindowW(nullptr, L"Kavrel");
    if (window) {
      entry = GetDlgItem(window, kavrel::win32::control_id(row_named("av_entry")));
      button = GetDlgItem(window, kavrel::win32::control_id(row_named("av_button")));
    }
    if (!(entry && button)) Sleep(100);
  }
  if (!window) {
    std::fputs("no Kavrel window appeared\n", stderr);
    return 1;
  }
  if (!entry || !button) {
    std::fputs("the window has no entry or no button\n", stderr);
    return 1;
  }
  // Key by key, as typed: the entry sees each character as a keyboard would
  // send it.
  for (const wchar_t character : number) SendMessageW(entry, WM_CHAR, character, 0);
  // Posted, not sent: the command runs inside the window's own handler, to
  // its end, while this program is long gone.
  PostMessageW(button, BM_CLICK, 0, 0);
  std::puts("pressed");
  return 0;
}
