// Shows the Windows window with commands that only print what they were
// given, for a look at the window or a picture of it.
//
//   win32_window_preview [--close-after MILLISECONDS]
//
// Once the window is shown, prints "window X Y WIDTH HEIGHT": its outer
// rectangle on the screen, for cropping a screenshot.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/win32/window.h"
#include "job/console.h"

int main(int argc, char** argv) {
  UINT close_after = 0;
  if (argc == 3 && std::strcmp(argv[1], "--close-after") == 0)
    close_after = static_cast<UINT>(std::strtoul(argv[2], nullptr, 10));
  else if (argc != 1) {
    std::fprintf(stderr, "usage: %s [--close-after MILLISECONDS]\n", argv[0]);
    return 2;
  }

  kavrel::console out(stdout, kavrel::mode_for(stdout));
  const kavrel::window_commands commands{
      .single_video =
          [](const std::string& av) { std::printf("single_video(\"%s\")\n", av.c_str()); },
      .ranking = [](int a, int b, int c,
                    int d) { std::printf("ranking(%d, %d, %d, %d)\n", a, b, c, d); },
      .out = &out,
  };
  const HWND window = kavrel::win32::build_window(commands, SW_SHOW);
  RECT outer{};
  GetWindowRect(window, &outer);
  std::printf("window %ld %ld %ld %ld\n", outer.left, outer.top, outer.right - outer.left,
              outer.bottom - outer.top);
  std::fflush(stdout);

  if (close_after) SetTimer(nullptr, 0, close_after, nullptr);
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.message == WM_TIMER && message.hwnd == nullptr) {
      DestroyWindow(window);
      continue;
    }
    if (IsDialogMessageW(window, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
