#include "app/win32/window.h"

#include <commctrl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "app/error_report.h"
#include "app/layout.h"
#include "app/win32/text.h"

namespace kavrel::win32 {

namespace {

constexpr wchar_t window_class[] = L"KavrelWindow";
constexpr DWORD window_style = WS_OVERLAPPEDWINDOW;
constexpr DWORD window_ex_style = 0;
constexpr UINT base_dpi = USER_DEFAULT_SCREEN_DPI;
// The icon's resource id in kavrel.rc.
constexpr WORD icon_resource = 1;

constexpr std::size_t control_count = layout::controls.size();

struct window_state {
  window_commands commands;
  UINT dpi = base_dpi;
  HFONT font = nullptr;
  std::array<HWND, control_count> controls{};
  HWND last_focus = nullptr;
  // Set once build_window has handed the state to the window, which then
  // frees it with itself.
  bool owned_by_window = false;
};

window_state* state_of(HWND window) {
  return reinterpret_cast<window_state*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

constexpr std::size_t row_of(std::string_view name) {
  for (std::size_t i = 0; i < control_count; ++i)
    if (layout::controls[i].name == name) return i;
  return control_count;
}

constexpr std::size_t entry_row = row_of("av_entry");
static_assert(entry_row < control_count);

// The row of the table that `control` was made from, or none.
const layout::control* row_of_control(const window_state& state, HWND control) {
  for (std::size_t i = 0; i < control_count; ++i)
    if (state.controls[i] == control) return &layout::controls[i];
  return nullptr;
}

// ---- display scale ---------------------------------------------------------

int scale(int pixels, UINT dpi) {
  return MulDiv(pixels, static_cast<int>(dpi), base_dpi);
}

// Functions of newer Windows, looked up at run time so that the program
// still starts where they are missing.
template <typename Function>
Function user32_function(const char* name) {
  const HMODULE user32 = GetModuleHandleW(L"user32.dll");
  const FARPROC address = user32 ? GetProcAddress(user32, name) : nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

UINT system_dpi() {
  const HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : base_dpi;
}

// Windows 10 gives each window the scale of its own display; before that
// there is one for the whole screen.
UINT dpi_of(HWND window) {
  static const auto get_dpi_for_window = user32_function<UINT(WINAPI*)(HWND)>("GetDpiForWindow");
  if (get_dpi_for_window) {
    if (const UINT dpi = get_dpi_for_window(window)) return dpi;
  }
  return system_dpi();
}

int system_metric(int index, UINT dpi) {
  static const auto for_dpi = user32_function<int(WINAPI*)(int, UINT)>("GetSystemMetricsForDpi");
  if (for_dpi) return for_dpi(index, dpi);
  return MulDiv(GetSystemMetrics(index), static_cast<int>(dpi), static_cast<int>(system_dpi()));
}

// The outer size of a window whose client area is `client`.
SIZE outer_size(SIZE client, UINT dpi) {
  static const auto for_dpi =
      user32_function<BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT)>("AdjustWindowRectExForDpi");
  RECT rect{0, 0, client.cx, client.cy};
  if (!for_dpi || !for_dpi(&rect, window_style, FALSE, window_ex_style, dpi))
    AdjustWindowRectEx(&rect, window_style, FALSE, window_ex_style);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

SIZE client_size(UINT dpi) {
  return {scale(layout::client_width, dpi), scale(layout::client_height, dpi)};
}

// ---- controls --------------------------------------------------------------

struct control_class {
  const wchar_t* name;
  DWORD style;
  DWORD ex_style = 0;
};

// Every control but a radio button that follows one of its own choice starts
// a group, so that each choice's buttons are a group of their own.
control_class class_of(const layout::control& control, bool first_of_choice) {
  using enum layout::control_kind;
  constexpr DWORD common = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;
  switch (control.kind) {
    case label:
      return {WC_STATICW, common | WS_GROUP | SS_LEFTNOWORDWRAP | SS_NOPREFIX};
    case frame:
      return {WC_STATICW, common | WS_GROUP | SS_ETCHEDFRAME};
    case radio_button:
      return {WC_BUTTONW,
              common | BS_AUTORADIOBUTTON | (first_of_choice ? WS_GROUP | WS_TABSTOP : 0)};
    case entry:
      return {WC_EDITW, common | WS_GROUP | WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE};
    case button:
      return {WC_BUTTONW, common | WS_GROUP | WS_TABSTOP | BS_PUSHBUTTON};
  }
  return {WC_STATICW, common};
}

void create_controls(HWND window, window_state& state) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  std::array<bool, layout::choice_count> choice_started{};
  for (std::size_t i = 0; i < control_count; ++i) {
    const layout::control& control = layout::controls[i];
    bool first_of_choice = false;
    if (control.kind == layout::control_kind::radio_button) {
      auto& started = choice_started[static_cast<std::size_t>(control.sets)];
      first_of_choice = !std::exchange(started, true);
    }
    const control_class kind = class_of(control, first_of_choice);
    const std::wstring text = utf16_from_utf8(control.text);
    state.controls[i] = CreateWindowExW(
        kind.ex_style, kind.name, text.c_str(), kind.style, 0, 0, 0, 0, window,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(control_id(i))), instance, nullptr);
    if (!state.controls[i]) throw std::runtime_error("Windows refused to make a control");
    if (first_of_choice) SendMessageW(state.controls[i], BM_SETCHECK, BST_CHECKED, 0);
  }
  // A new control goes beneath those made before it; the frames, made before
  // their buttons, must lie beneath those buttons, so they go to the bottom.
  for (std::size_t i = 0; i < control_count; ++i) {
    if (layout::controls[i].kind == layout::control_kind::frame)
      SetWindowPos(state.controls[i], HWND_BOTTOM, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
}

// ---- layout ----------------------------------------------------------------

// Measures texts in the window's font.
class text_measure {
 public:
  text_measure(HWND window, HFONT font) : window_(window), dc_(GetDC(window)) {
    previous_ = SelectObject(dc_, font);
    GetTextMetricsW(dc_, &metrics_);
  }
  ~text_measure() {
    SelectObject(dc_, previous_);
    ReleaseDC(window_, dc_);
  }
  text_measure(const text_measure&) = delete;
  text_measure& operator=(const text_measure&) = delete;

  SIZE extent(std::wstring_view text) const {
    SIZE size{0, metrics_.tmHeight};
    if (!text.empty())
      GetTextExtentPoint32W(dc_, text.data(), static_cast<int>(text.size()), &size);
    return size;
  }
  int line_height() const { return metrics_.tmHeight; }

 private:
  HWND window_;
  HDC dc_;
  HGDIOBJ previous_;
  TEXTMETRICW metrics_{};
};

// A control's size: frames have theirs; the others fit their content, as the
// toolkit the window was first drawn in sized them.
SIZE size_of(const layout::control& control, HWND handle, const text_measure& measure, UINT dpi) {
  const SIZE text = measure.extent(utf16_from_utf8(control.text));
  switch (control.kind) {
    case layout::control_kind::label:
      return text;
    case layout::control_kind::frame:
      return {scale(control.width, dpi), scale(control.height, dpi)};
    case layout::control_kind::radio_button: {
      const int mark = system_metric(SM_CXMENUCHECK, dpi);
      return {mark + scale(6, dpi) + text.cx + scale(2, dpi), std::max<LONG>(text.cy, mark)};
    }
    case layout::control_kind::entry: {
      const std::wstring digits(layout::entry_characters, L'0');
      // The margins the edit control keeps inside its border for this font.
      const auto margins = static_cast<DWORD>(SendMessageW(handle, EM_GETMARGINS, 0, 0));
      const int border = system_metric(SM_CXEDGE, dpi);
      const int width = measure.extent(digits).cx + LOWORD(margins) + HIWORD(margins) + 2 * border +
                        scale(2, dpi);  // room for the caret after the last digit
      return {width, measure.line_height() + 2 * system_metric(SM_CYEDGE, dpi) + scale(4, dpi)};
    }
    case layout::control_kind::button:
      return {text.cx + scale(24, dpi), measure.line_height() + scale(10, dpi)};
  }
  return text;
}

void set_icons(HWND window, UINT dpi) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  for (const auto& [which, width, height] : {std::tuple{ICON_BIG, SM_CXICON, SM_CYICON},
                                             std::tuple{ICON_SMALL, SM_CXSMICON, SM_CYSMICON}}) {
    const HANDLE icon =
        LoadImageW(instance, MAKEINTRESOURCEW(icon_resource), IMAGE_ICON, system_metric(width, dpi),
                   system_metric(height, dpi), LR_SHARED);
    if (icon) SendMessageW(window, WM_SETICON, which, reinterpret_cast<LPARAM>(icon));
  }
}

// The font of every control with text at `dpi`; the caller owns it.
HFONT make_font(UINT dpi) {
  const std::wstring face = utf16_from_utf8(layout::font_face);
  return CreateFontW(-MulDiv(layout::font_points, static_cast<int>(dpi), 72), 0, 0, 0, FW_NORMAL,
                     FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                     CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face.c_str());
}

// Puts every control in its place at `dpi`, in a font made for it.
void lay_out(HWND window, window_state& state, UINT dpi) {
  const HFONT font = make_font(dpi);
  if (!font) throw std::runtime_error("Windows refused to make the window's font");
  for (std::size_t i = 0; i < control_count; ++i) {
    if (layout::controls[i].kind != layout::control_kind::frame)
      SendMessageW(state.controls[i], WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
  if (state.font) DeleteObject(state.font);
  state.font = font;
  state.dpi = dpi;

  const text_measure measure(window, font);
  for (std::size_t i = 0; i < control_count; ++i) {
    const layout::control& control = layout::controls[i];
    const SIZE size = size_of(control, state.controls[i], measure, dpi);
    SetWindowPos(state.controls[i], nullptr, scale(control.x, dpi), scale(control.y, dpi), size.cx,
                 size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  set_icons(window, dpi);
  InvalidateRect(window, nullptr, TRUE);
}

// Gives the window its client size at `dpi`, measured on the window itself
// so that whatever frame the system draws around it is allowed for.
void fit_client_area(HWND window, UINT dpi) {
  const SIZE wanted = client_size(dpi);
  RECT client{}, outer{};
  GetClientRect(window, &client);
  GetWindowRect(window, &outer);
  if (client.right == wanted.cx && client.bottom == wanted.cy) return;
  SetWindowPos(window, nullptr, 0, 0, outer.right - outer.left + wanted.cx - client.right,
               outer.bottom - outer.top + wanted.cy - client.bottom,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---- commands --------------------------------------------------------------

std::string window_text(HWND control) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
  return utf8_from_utf16(text);
}

// The index each choice's checked radio button stands for.
std::array<int, layout::choice_count> chosen(const window_state& state) {
  std::array<int, layout::choice_count> values{};
  for (std::size_t i = 0; i < control_count; ++i) {
    const layout::control& control = layout::controls[i];
    if (control.kind == layout::control_kind::radio_button &&
        SendMessageW(state.controls[i], BM_GETCHECK, 0, 0) == BST_CHECKED)
      values[static_cast<std::size_t>(control.sets)] = control.value;
  }
  return values;
}

void run(const window_state& state, layout::command command) {
  run_reporting_errors(
      [&] {
        switch (command) {
          case layout::command::single_video:
            // The entry text goes on exactly as typed.
            state.commands.single_video(window_text(state.controls[entry_row]));
            break;
          case layout::command::ranking: {
            const auto [a, b, c, d] = chosen(state);
            state.commands.ranking(a, b, c, d);
            break;
          }
          case layout::command::none:
            break;
        }
      },
      *state.commands.out, state.commands.errors);
}

// The window answers nothing while a command runs (its red notice says so);
// the clicks and keys an impatient user makes meanwhile wait in the thread's
// queue and are old by the time it answers again: run, they would start the
// same download once more for each click. They are dropped, for the window
// and its controls; other messages (painting, closing) stay.
void drop_queued_input(HWND window) {
  MSG message;
  while (PeekMessageW(&message, window, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {
  }
  while (PeekMessageW(&message, window, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE)) {
  }
}

// ---- the window ------------------------------------------------------------

LRESULT on_command(HWND window, window_state& state, WPARAM wparam, LPARAM lparam) {
  const int id = LOWORD(wparam);
  if (HIWORD(wparam) == BN_CLICKED && id >= control_id(0) && id < control_id(control_count)) {
    const layout::control& control = layout::controls[static_cast<std::size_t>(id - control_id(0))];
    if (control.kind == layout::control_kind::button) {
      run(state, control.runs);
      drop_queued_input(window);
      return 0;
    }
  }
  return DefWindowProcW(window, WM_COMMAND, wparam, lparam);
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  window_state* const state = state_of(window);
  if (!state) return DefWindowProcW(window, message, wparam, lparam);

  switch (message) {
    case WM_COMMAND:
      return on_command(window, *state, wparam, lparam);
    case WM_CTLCOLORSTATIC:
      if (const layout::control* row = row_of_control(*state, reinterpret_cast<HWND>(lparam));
          row && row->colour) {
        const HDC dc = reinterpret_cast<HDC>(wparam);
        const unsigned colour = *row->colour;
        SetTextColor(dc, RGB(colour >> 16 & 0xFF, colour >> 8 & 0xFF, colour & 0xFF));
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
      }
      break;
    case WM_DPICHANGED: {
      // Moved to a display of another scale: everything is laid out anew and
      // the window takes the place and size the system proposes.
      run_reporting_errors([&] { lay_out(window, *state, HIWORD(wparam)); }, *state->commands.out,
                           state->commands.errors);
      const auto* proposed = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window, nullptr, proposed->left, proposed->top, proposed->right - proposed->left,
                   proposed->bottom - proposed->top, SWP_NOZORDER | SWP_NOACTIVATE);
      fit_client_area(window, state->dpi);
      return 0;
    }
    case WM_ACTIVATE:
      // Keyboard focus comes back to the control that had it.
      if (LOWORD(wparam) == WA_INACTIVE) state->last_focus = GetFocus();
      break;
    case WM_SETFOCUS: {
      const HWND focus = state->last_focus && IsChild(window, state->last_focus)
                             ? state->last_focus
                             : state->controls[entry_row];
      SetFocus(focus);
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY:
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      if (state->font) DeleteObject(state->font);
      state->font = nullptr;
      if (state->owned_by_window) delete state;
      return DefWindowProcW(window, message, wparam, lparam);
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void register_window_class() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW description{};
  description.cbSize = sizeof description;
  if (GetClassInfoExW(instance, window_class, &description)) return;

  INITCOMMONCONTROLSEX controls{.dwSize = sizeof(controls), .dwICC = ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);

  description = {};
  description.cbSize = sizeof description;
  description.lpfnWndProc = window_procedure;
  description.hInstance = instance;
  description.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(icon_resource));
  description.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  description.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  description.lpszClassName = window_class;
  if (!RegisterClassExW(&description))
    throw std::runtime_error("Windows refused to register the window class");
}

}  // namespace

HWND build_window(window_commands commands, int show) {
  if (!commands.out) throw std::invalid_argument("the window's commands name no console");
  register_window_class();
  auto state = std::make_unique<window_state>();
  state->commands = std::move(commands);

  const std::wstring title = utf16_from_utf8(layout::title);
  const HWND window = CreateWindowExW(window_ex_style, window_class, title.c_str(), window_style,
                                      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                      nullptr, nullptr, GetModuleHandleW(nullptr), state.get());
  if (!window) throw std::runtime_error("Windows refused to make the window");
  window_state& owned = *state.release();
  owned.owned_by_window = true;

  try {
    const UINT dpi = dpi_of(window);
    create_controls(window, owned);
    lay_out(window, owned, dpi);
    const SIZE outer = outer_size(client_size(dpi), dpi);
    SetWindowPos(window, nullptr, 0, 0, outer.cx, outer.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    fit_client_area(window, dpi);
  } catch (...) {
    DestroyWindow(window);
    throw;
  }
  ShowWindow(window, show);
  UpdateWindow(window);
  return window;
}

int gui(window_commands commands) {
  const HWND window = build_window(std::move(commands), SW_SHOWDEFAULT);
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    // Tab and the arrow keys move between controls as in a dialog.
    if (IsDialogMessageW(window, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}

}  // namespace kavrel::win32
