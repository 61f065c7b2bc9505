// The Windows window, checked from the window itself: what each control is,
// says and shows, where it stands, and what its buttons run.

#include "app/win32/window.h"

#include <commctrl.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/error_text.h"
#include "app/layout.h"
#include "app/win32/text.h"
#include "job/console.h"
#include "support/window_cases.h"

namespace kavrel::win32 {
namespace {

using layout::control_kind;

// The window as it must be, in the order the controls are made: the one
// table both windows are built from.
constexpr const auto& window_controls = layout::controls;

namespace cases = testing::window_cases;

std::wstring wide(std::string_view text) {
  return utf16_from_utf8(text);
}

std::string text_of(HWND control) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
  return utf8_from_utf16(text);
}

std::wstring class_of(HWND control) {
  wchar_t name[64] = {};
  GetClassNameW(control, name, 64);
  return name;
}

LONG style_of(HWND control) {
  return GetWindowLongW(control, GWL_STYLE);
}

LOGFONTW font_of(HWND control) {
  LOGFONTW font{};
  const auto handle = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
  if (handle) GetObjectW(handle, sizeof font, &font);
  return font;
}

// Text measured in the font the control draws with.
SIZE text_extent(HWND control, std::wstring_view text) {
  const HDC dc = GetDC(control);
  const HGDIOBJ previous =
      SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
  SIZE size{};
  GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &size);
  SelectObject(dc, previous);
  ReleaseDC(control, dc);
  return size;
}

int scaled(int pixels, UINT dpi) {
  return MulDiv(pixels, static_cast<int>(dpi), 96);
}

// Lets the window handle what is queued for it; a closed window leaves a
// WM_QUIT, which is dropped here.
void pump_messages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// A file of the test's own in the temporary folder, gone when closed, that
// the window reports on in place of the program's console and standard
// error; read back as it was written.
class scratch_file {
 public:
  scratch_file() {
    wchar_t folder[MAX_PATH + 1], name[MAX_PATH + 1];
    if (!GetTempPathW(MAX_PATH + 1, folder) || !GetTempFileNameW(folder, L"kav", 0, name))
      throw std::runtime_error("no temporary file name");
    file_ = _wfopen(name, L"w+bD");
    if (!file_) throw std::runtime_error("cannot open a temporary file");
  }
  ~scratch_file() { std::fclose(file_); }
  scratch_file(const scratch_file&) = delete;
  scratch_file& operator=(const scratch_file&) = delete;

  std::FILE* get() const { return file_; }

  std::string text() const {
    std::fflush(file_);
    std::rewind(file_);
    std::string text;
    char piece[4096];
    std::size_t got = 0;
    while ((got = std::fread(piece, 1, sizeof piece, file_)) > 0) text.append(piece, got);
    std::fseek(file_, 0, SEEK_END);
    return text;
  }

 private:
  std::FILE* file_ = nullptr;
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    commands.single_video = [this](const std::string& av) {
      runs.push_back(cases::single_video(av));
    };
    commands.ranking = [this](int a, int b, int c, int d) {
      runs.push_back(cases::ranking(a, b, c, d));
    };
    commands.out = &out;
    commands.errors = errors.get();
  }

  void TearDown() override {
    if (window) DestroyWindow(window);
    pump_messages();
  }

  void open() {
    window = build_window(commands, SW_SHOWNOACTIVATE);
    ASSERT_NE(window, nullptr);
    pump_messages();
    dpi = GetDpiForWindow(window);
  }

  HWND control(std::string_view name) const {
    for (std::size_t i = 0; i < layout::controls.size(); ++i) {
      if (layout::controls[i].name == name) return GetDlgItem(window, control_id(i));
    }
    ADD_FAILURE() << "no control named " << name;
    return nullptr;
  }

  // Where a control stands inside the window's client area.
  RECT place_of(HWND control) const {
    RECT rect{};
    GetWindowRect(control, &rect);
    MapWindowPoints(HWND_DESKTOP, window, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
  }

  void click(std::string_view name) { SendMessageW(control(name), BM_CLICK, 0, 0); }

  // Types into the entry as a keyboard would, one character at a time.
  void type(std::wstring_view text) {
    const HWND entry = control("av_entry");
    for (const wchar_t unit : text) SendMessageW(entry, WM_CHAR, unit, 1);
  }

  bool checked(std::string_view name) {
    return SendMessageW(control(name), BM_GETCHECK, 0, 0) == BST_CHECKED;
  }

  int taken() {
    int checked_buttons = 0;
    for (const auto& c : window_controls)
      if (c.kind == control_kind::radio_button) checked_buttons += checked(c.name);
    return checked_buttons;
  }

  // Does what a user does in one step of a behaviour case.
  void perform(const cases::step& step) {
    switch (step.what) {
      case cases::step::kind::click:
        click(step.text);
        break;
      case cases::step::kind::type:
        type(wide(step.text));
        break;
      case cases::step::kind::replace:
        SetWindowTextW(control("av_entry"), wide(step.text).c_str());
        break;
    }
  }

  // The console and the error stream the window reports on, the test's own.
  scratch_file screen, errors;
  console out{screen.get(), mode_for(screen.get())};
  window_commands commands;
  HWND window = nullptr;
  UINT dpi = 96;
  std::vector<cases::command_call> runs;
};

TEST_F(WindowTest, RunsAtTheDisplayScaleItIsGiven) {
  // The second run of this test sets the display to 150 %; without the
  // window taking it up, that run would check nothing new.
  open();
  const char* expected = std::getenv("KAVREL_EXPECTED_DPI");
  EXPECT_EQ(dpi, expected ? static_cast<UINT>(std::atoi(expected)) : 96u);
}

TEST_F(WindowTest, IsTitledKavrelWithItsClientSize) {
  open();
  EXPECT_EQ(text_of(window), layout::title);
  RECT client{};
  GetClientRect(window, &client);
  EXPECT_EQ(client.right, scaled(layout::client_width, dpi));
  EXPECT_EQ(client.bottom, scaled(layout::client_height, dpi));
  EXPECT_TRUE(IsWindowVisible(window));
}

TEST_F(WindowTest, EveryControlHasItsClassTextAndPlace) {
  open();
  RECT client{};
  GetClientRect(window, &client);
  for (const auto& c : window_controls) {
    SCOPED_TRACE(c.name);
    const HWND handle = control(c.name);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(GetParent(handle), window);
    EXPECT_TRUE(IsWindowVisible(handle));
    EXPECT_EQ(text_of(handle), c.text);

    const LONG style = style_of(handle);
    switch (c.kind) {
      case control_kind::label:
        EXPECT_EQ(_wcsicmp(class_of(handle).c_str(), L"Static"), 0);
        EXPECT_EQ(style & SS_TYPEMASK, SS_LEFTNOWORDWRAP);
        break;
      case control_kind::frame:
        EXPECT_EQ(_wcsicmp(class_of(handle).c_str(), L"Static"), 0);
        EXPECT_EQ(style & SS_TYPEMASK, SS_ETCHEDFRAME);
        break;
      case control_kind::radio_button:
        EXPECT_EQ(_wcsicmp(class_of(handle).c_str(), L"Button"), 0);
        EXPECT_EQ(style & BS_TYPEMASK, BS_AUTORADIOBUTTON);
        break;
      case control_kind::entry:
        EXPECT_EQ(_wcsicmp(class_of(handle).c_str(), L"Edit"), 0);
        EXPECT_EQ(style & ES_PASSWORD, 0);  // shows what is typed
        break;
      case control_kind::button:
        EXPECT_EQ(_wcsicmp(class_of(handle).c_str(), L"Button"), 0);
        EXPECT_EQ(style & BS_TYPEMASK, BS_PUSHBUTTON);
        break;
    }

    const RECT place = place_of(handle);
    EXPECT_EQ(place.left, scaled(c.x, dpi));
    EXPECT_EQ(place.top, scaled(c.y, dpi));
    if (c.kind == control_kind::frame) {
      EXPECT_EQ(place.right - place.left, scaled(c.width, dpi));
      EXPECT_EQ(place.bottom - place.top, scaled(c.height, dpi));
    }
    EXPECT_LE(place.right, client.right);
    EXPECT_LE(place.bottom, client.bottom);
  }
}

TEST_F(WindowTest, EveryTextIsSetWholeInTheWindowFont) {
  open();
  const std::wstring face = wide(layout::font_face);
  for (const auto& c : window_controls) {
    if (c.kind == control_kind::frame) continue;
    SCOPED_TRACE(c.name);
    const HWND handle = control(c.name);
    const LOGFONTW font = font_of(handle);
    EXPECT_EQ(std::wstring(font.lfFaceName), face);
    EXPECT_EQ(font.lfHeight, -MulDiv(layout::font_points, static_cast<int>(dpi), 72));
    if (c.kind == control_kind::entry) continue;

    // Room for the whole text: nothing is cut off or wrapped.
    const std::wstring text = wide(c.text);
    const SIZE extent = text_extent(handle, text);
    const RECT place = place_of(handle);
    EXPECT_GE(place.right - place.left, extent.cx);
    EXPECT_GE(place.bottom - place.top, extent.cy);

    // The font the system picked for the face has every character, so no
    // text shows as boxes.
    const HDC dc = GetDC(handle);
    const HGDIOBJ previous =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(handle, WM_GETFONT, 0, 0)));
    std::vector<WORD> glyphs(text.size());
    GetGlyphIndicesW(dc, text.c_str(), static_cast<int>(text.size()), glyphs.data(),
                     GGI_MARK_NONEXISTING_GLYPHS);
    SelectObject(dc, previous);
    ReleaseDC(handle, dc);
    for (std::size_t i = 0; i < glyphs.size(); ++i) EXPECT_NE(glyphs[i], 0xFFFF) << i;
  }
}

TEST_F(WindowTest, FramesAreEtchedAndLieBeneathTheirButtons) {
  open();
  // Topmost first: the order in which the system draws over and hit-tests.
  std::vector<HWND> stacking;
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    stacking.push_back(child);
  const auto depth = [&](HWND handle) {
    return std::find(stacking.begin(), stacking.end(), handle) - stacking.begin();
  };

  // The radio buttons that follow a frame in the table lie over it, whole
  // inside it.
  int frames = 0;
  for (std::size_t i = 0; i < window_controls.size(); ++i) {
    if (window_controls[i].kind != control_kind::frame) continue;
    ++frames;
    SCOPED_TRACE(window_controls[i].name);
    const HWND frame = control(window_controls[i].name);
    EXPECT_EQ(style_of(frame) & SS_TYPEMASK, SS_ETCHEDFRAME);
    const RECT frame_place = place_of(frame);
    const std::vector<std::size_t> inside = cases::buttons_in_frame(i);
    for (const std::size_t j : inside) {
      const auto& c = window_controls[j];
      const HWND radio = control(c.name);
      EXPECT_LT(depth(radio), depth(frame)) << c.name;
      const RECT place = place_of(radio);
      EXPECT_TRUE(place.left >= frame_place.left && place.top >= frame_place.top &&
                  place.right <= frame_place.right && place.bottom <= frame_place.bottom)
          << c.name;
    }
    EXPECT_FALSE(inside.empty());
  }
  EXPECT_EQ(frames, static_cast<int>(layout::choice_count));

  // The other controls keep the order they were made in.
  std::vector<std::string> made, stacked;
  for (const auto& c : window_controls)
    if (c.kind != control_kind::frame) made.emplace_back(c.name);
  for (HWND child : stacking) {
    for (const auto& c : window_controls)
      if (c.kind != control_kind::frame && control(c.name) == child) stacked.emplace_back(c.name);
  }
  EXPECT_EQ(stacked, made);
}

TEST_F(WindowTest, LabelsShowTheirColours) {
  open();
  const HDC dc = CreateCompatibleDC(nullptr);
  // A label the table does not colour takes the system's colour for text.
  const COLORREF system_text = GetSysColor(COLOR_WINDOWTEXT);
  int coloured = 0;
  for (const auto& c : window_controls) {
    if (c.kind != control_kind::label) continue;
    SetTextColor(dc, RGB(1, 2, 3));
    SendMessageW(window, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                 reinterpret_cast<LPARAM>(control(c.name)));
    coloured += c.colour.has_value();
    const COLORREF expected =
        c.colour ? RGB(*c.colour >> 16 & 0xFF, *c.colour >> 8 & 0xFF, *c.colour & 0xFF)
                 : system_text;
    EXPECT_EQ(GetTextColor(dc), expected) << c.name;
  }
  EXPECT_GT(coloured, 0);
  DeleteDC(dc);
}

TEST_F(WindowTest, EntryIsTwelveDigitsWide) {
  open();
  const HWND entry = control("av_entry");
  const int digit = text_extent(entry, L"0").cx;
  const std::wstring twelve(layout::entry_characters, L'0');
  const int digits = text_extent(entry, twelve).cx;
  const RECT place = place_of(entry);
  EXPECT_GE(place.right - place.left, digits);
  EXPECT_LE(place.right - place.left, digits + 2 * digit);

  // Twelve typed digits show whole: the text has not scrolled to make room
  // for the last one.
  const auto first_digit = [&] {
    return static_cast<short>(LOWORD(SendMessageW(entry, EM_POSFROMCHAR, 0, 0)));
  };
  type(L"1");
  const short unscrolled = first_digit();
  type(L"23456789012");
  EXPECT_EQ(first_digit(), unscrolled);
  RECT inner{};
  GetClientRect(entry, &inner);
  const auto last = static_cast<short>(LOWORD(SendMessageW(entry, EM_POSFROMCHAR, 11, 0)));
  EXPECT_LE(last + digit, inner.right);
}

TEST_F(WindowTest, EachChoiceIsAGroupWithItsFirstButtonTaken) {
  open();
  for (const auto& c : window_controls) {
    if (c.kind != control_kind::radio_button) continue;
    const bool first = cases::taken_at_start(c);
    EXPECT_EQ(checked(c.name), first) << c.name;
    EXPECT_EQ((style_of(control(c.name)) & WS_GROUP) != 0, first) << c.name;
  }
  // The control after each group's last button, frames aside, starts
  // something new.
  for (std::size_t i = 0; i + 1 < window_controls.size(); ++i) {
    if (window_controls[i].kind != control_kind::radio_button ||
        window_controls[i + 1].kind == control_kind::radio_button)
      continue;
    std::size_t next = i + 1;
    while (next < window_controls.size() && window_controls[next].kind == control_kind::frame)
      ++next;
    if (next == window_controls.size()) continue;
    EXPECT_NE(style_of(control(window_controls[next].name)) & WS_GROUP, 0)
        << window_controls[next].name;
  }
}

TEST_F(WindowTest, RunsTheCommandOfEachCaseWithWhatWasChosenAndTyped) {
  open();
  for (const cases::behaviour_case& c : cases::cases) {
    runs.clear();
    for (const cases::step& step : c.steps) perform(step);
    EXPECT_EQ(runs, c.runs) << c.what;
    EXPECT_EQ(taken(), static_cast<int>(layout::choice_count)) << c.what;
  }
}

TEST_F(WindowTest, AButtonStillWorksAfterItsCommandThrew) {
  int single_runs = 0, ranking_runs = 0;
  commands.single_video = [&](const std::string&) {
    if (++single_runs == 1) throw std::runtime_error("page unreadable");
  };
  commands.ranking = [&](int, int, int, int) {
    if (++ranking_runs == 1) throw 42;
  };
  open();
  for (int i = 0; i < 2; ++i) {
    click("av_button");
    click("rank_button");
  }
  EXPECT_EQ(single_runs, 2);
  EXPECT_EQ(ranking_runs, 2);
  // The one report both windows give, each on lines of its own.
  EXPECT_EQ(errors.text(),
            error_report(std::runtime_error("page unreadable")) + std::string(unknown_error_report));
  EXPECT_TRUE(IsWindow(window));
  EXPECT_TRUE(IsWindowEnabled(control("av_button")));
}

// What Windows does with input made while the window is busy: queued for
// the control, to be handled once the window reads its queue again.
void post_click(HWND button) {
  PostMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
  PostMessageW(button, WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
}

void post_character(HWND control, wchar_t character) {
  PostMessageW(control, WM_CHAR, character, 1);
}

TEST_F(WindowTest, InputMadeWhileACommandRunsIsDroppedWhenItReturns) {
  commands.single_video = [this](const std::string& av) {
    runs.push_back(cases::single_video(av));
    if (runs.size() > 1) return;
    // An impatient user clicks both buttons, twice, and types while the
    // first download runs.
    for (int i = 0; i < 2; ++i) {
      post_click(control("av_button"));
      post_click(control("rank_button"));
    }
    post_character(control("av_entry"), L'7');
  };
  open();
  click("av_button");
  pump_messages();
  EXPECT_EQ(runs, std::vector{cases::single_video("")});
  EXPECT_EQ(text_of(control("av_entry")), "");

  // The same input made once the command has returned is the user's next
  // wish: the window takes it as before.
  post_character(control("av_entry"), L'7');
  post_click(control("av_button"));
  pump_messages();
  EXPECT_EQ(text_of(control("av_entry")), "7");
  post_click(control("rank_button"));
  pump_messages();
  EXPECT_EQ(runs, (std::vector{cases::single_video(""), cases::single_video("7"),
                               cases::ranking(0, 0, 0, 0)}));
}

TEST_F(WindowTest, FollowsTheWindowToADisplayOfAnotherScale) {
  open();
  const UINT before = dpi;
  const UINT after = before * 3 / 2;
  RECT proposed{0, 0, scaled(layout::client_width, after), scaled(layout::client_height, after)};
  AdjustWindowRectExForDpi(&proposed, static_cast<DWORD>(style_of(window)), FALSE,
                           static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE)), after);
  OffsetRect(&proposed, 10 - proposed.left, 10 - proposed.top);
  const RECT entry_before = place_of(control("av_entry"));
  SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(after, after),
               reinterpret_cast<LPARAM>(&proposed));

  RECT client{};
  GetClientRect(window, &client);
  EXPECT_EQ(client.right, scaled(layout::client_width, after));
  EXPECT_EQ(client.bottom, scaled(layout::client_height, after));
  for (const auto& c : window_controls) {
    SCOPED_TRACE(c.name);
    const HWND handle = control(c.name);
    const RECT place = place_of(handle);
    EXPECT_EQ(place.left, scaled(c.x, after));
    EXPECT_EQ(place.top, scaled(c.y, after));
    if (c.kind == control_kind::frame) {
      EXPECT_EQ(place.right - place.left, scaled(c.width, after));
    } else {
      EXPECT_EQ(font_of(handle).lfHeight,
                -MulDiv(layout::font_points, static_cast<int>(after), 72));
      EXPECT_GE(place.right - place.left, text_extent(handle, wide(c.text)).cx);
    }
  }
  // The entry grows with the font, still twelve digits wide.
  const RECT entry_after = place_of(control("av_entry"));
  const int digits =
      text_extent(control("av_entry"), std::wstring(layout::entry_characters, L'0')).cx;
  EXPECT_GE(entry_after.right - entry_after.left, digits);
  EXPECT_GT(entry_after.right - entry_after.left, entry_before.right - entry_before.left);
}

TEST_F(WindowTest, CarriesItsIconVersionAndManifest) {
  open();
  EXPECT_NE(SendMessageW(window, WM_GETICON, ICON_BIG, 0), 0);
  EXPECT_NE(SendMessageW(window, WM_GETICON, ICON_SMALL, 0), 0);

  wchar_t program[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, program, MAX_PATH);
  std::vector<char> version(GetFileVersionInfoSizeW(program, nullptr));
  ASSERT_FALSE(version.empty());
  ASSERT_TRUE(GetFileVersionInfoW(program, 0, static_cast<DWORD>(version.size()), version.data()));
  for (const wchar_t* field : {L"\\StringFileInfo\\040904B0\\ProductName",
                               L"\\StringFileInfo\\040904B0\\FileDescription"}) {
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(version.data(), field, &value, &length)) << utf8_from_utf16(field);
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(value)), L"Kavrel");
  }

  // The manifest asks for the common controls of visual styles, version 6,
  // which Windows (and Wine) load from their side-by-side store...
  wchar_t common_controls[MAX_PATH] = {};
  GetModuleFileNameW(GetModuleHandleW(L"comctl32.dll"), common_controls, MAX_PATH);
  std::wstring path = common_controls;
  for (auto& c : path) c = static_cast<wchar_t>(std::towlower(c));
  EXPECT_NE(path.find(L"microsoft.windows.common-controls_6595b64144ccf1df_6.0."),
            std::wstring::npos)
      << utf8_from_utf16(path);
  // ...and for scaling by each display, done by the program itself.
  EXPECT_EQ(GetAwarenessFromDpiAwarenessContext(GetWindowDpiAwarenessContext(window)),
            DPI_AWARENESS_PER_MONITOR_AWARE);
}

}  // namespace
}  // namespace kavrel::win32
