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
#include <tuple>
#include <vector>

#include "app/error_text.h"
#include "app/layout.h"
#include "app/win32/text.h"
#include "job/console.h"

namespace kavrel::win32 {
namespace {

using layout::control_kind;

// The window as it must be, in the order the controls are made: the one
// table both windows are built from.
constexpr const auto& window_controls = layout::controls;

using ranking_call = std::tuple<int, int, int, int>;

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
    commands.single_video = [this](const std::string& av) { typed.push_back(av); };
    commands.ranking = [this](int a, int b, int c, int d) { chosen.emplace_back(a, b, c, d); };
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

  // The console and the error stream the window reports on, the test's own.
  scratch_file screen, errors;
  console out{screen.get(), mode_for(screen.get())};
  window_commands commands;
  HWND window = nullptr;
  UINT dpi = 96;
  std::vector<std::string> typed;
  std::vector<ranking_call> chosen;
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
    int inside = 0;
    for (std::size_t j = i + 1;
         j < window_controls.size() && window_controls[j].kind == control_kind::radio_button; ++j) {
      ++inside;
      const auto& c = window_controls[j];
      const HWND radio = control(c.name);
      EXPECT_LT(depth(radio), depth(frame)) << c.name;
      const RECT place = place_of(radio);
      EXPECT_TRUE(place.left >= frame_place.left && place.top >= frame_place.top &&
                  place.right <= frame_place.right && place.bottom <= frame_place.bottom)
          << c.name;
    }
    EXPECT_GT(inside, 0);
  }
  EXPECT_EQ(frames, 4);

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

TEST_F(WindowTest, NoticeAloneIsRed) {
  open();
  const HDC dc = CreateCompatibleDC(nullptr);
  for (const auto& c : window_controls) {
    if (c.kind != control_kind::label) continue;
    SetTextColor(dc, RGB(0, 0, 0));
    SendMessageW(window, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                 reinterpret_cast<LPARAM>(control(c.name)));
    const bool red = GetTextColor(dc) == RGB(255, 0, 0);
    EXPECT_EQ(red, std::string_view(c.name) == "notice") << c.name;
  }
  DeleteDC(dc);
}

TEST_F(WindowTest, EntryIsTwelveDigitsWide) {
  open();
  const HWND entry = control("av_entry");
  const int digit = text_extent(entry, L"0").cx;
  const int digits = text_extent(entry, L"000000000000").cx;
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
  int taken = 0;
  for (const auto& c : window_controls) {
    if (c.kind != control_kind::radio_button) continue;
    const std::string_view name = c.name;
    const bool first = name.ends_with("_0");
    EXPECT_EQ(checked(name), first) << name;
    EXPECT_EQ((style_of(control(name)) & WS_GROUP) != 0, first) << name;
    taken += checked(name);
  }
  EXPECT_EQ(taken, 4);
  // The control after each group's last button starts something new.
  for (const char* after : {"time_0", "duration_0", "zone_0", "rank_button"})
    EXPECT_NE(style_of(control(after)) & WS_GROUP, 0) << after;

  click("rank_button");
  EXPECT_EQ(chosen, (std::vector<ranking_call>{{0, 0, 0, 0}}));
}

TEST_F(WindowTest, ChosenButtonsReachTheRankingCommandAsIndices) {
  struct choice_case {
    std::vector<const char*> clicks;
    ranking_call expected;  // list kind, zone, submission range, period
  };
  const std::vector<choice_case> cases = {
      {{"area_1", "zone_12", "time_1", "duration_3"}, {1, 12, 1, 3}},
      {{"zone_2", "duration_2"}, {1, 2, 1, 2}},  // the choices above stay where not changed
      {{"area_0", "zone_6", "time_0", "duration_1"}, {0, 6, 0, 1}},
      {{"zone_9", "zone_11", "duration_0"}, {0, 11, 0, 0}},  // the last click in a group counts
      {{"zone_7"}, {0, 7, 0, 0}},
  };
  open();
  for (const auto& c : cases) {
    for (const char* name : c.clicks) click(name);
    chosen.clear();
    click("rank_button");
    EXPECT_EQ(chosen, (std::vector<ranking_call>{c.expected})) << c.clicks.front();
    int taken = 0;
    for (const auto& control_case : window_controls)
      if (control_case.kind == control_kind::radio_button) taken += checked(control_case.name);
    EXPECT_EQ(taken, 4) << c.clicks.front();
  }
  EXPECT_TRUE(typed.empty());
}

TEST_F(WindowTest, SingleVideoButtonPassesTheEntryAsTyped) {
  open();
  click("av_button");  // empty still goes on
  type(L" 170001 x ");
  click("av_button");
  SetWindowTextW(control("av_entry"), L"  中文 12\t");
  click("av_button");
  // A character beyond the first 65536, typed as its two UTF-16 halves.
  SetWindowTextW(control("av_entry"), L"");
  type(L"av\U00020000");
  click("av_button");
  EXPECT_EQ(typed,
            (std::vector<std::string>{"", " 170001 x ", "  中文 12\t", "av\xF0\xA0\x80\x80"}));
  EXPECT_TRUE(chosen.empty());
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
    typed.push_back(av);
    if (typed.size() > 1) return;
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
  EXPECT_EQ(typed, std::vector<std::string>{""});
  EXPECT_TRUE(chosen.empty());
  EXPECT_EQ(text_of(control("av_entry")), "");

  // The same input made once the command has returned is the user's next
  // wish: the window takes it as before.
  post_character(control("av_entry"), L'7');
  post_click(control("av_button"));
  pump_messages();
  EXPECT_EQ(text_of(control("av_entry")), "7");
  EXPECT_EQ(typed, (std::vector<std::string>{"", "7"}));
  post_click(control("rank_button"));
  pump_messages();
  EXPECT_EQ(chosen, (std::vector<ranking_call>{{0, 0, 0, 0}}));
}

TEST_F(WindowTest, FollowsTheWindowToADisplayOfAnotherScale) {
  open();
  const UINT before = dpi;
  const UINT after = before * 3 / 2;
  RECT proposed{0, 0, scaled(750, after), scaled(350, after)};
  AdjustWindowRectExForDpi(&proposed, static_cast<DWORD>(style_of(window)), FALSE,
                           static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE)), after);
  OffsetRect(&proposed, 10 - proposed.left, 10 - proposed.top);
  const RECT entry_before = place_of(control("av_entry"));
  SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(after, after),
               reinterpret_cast<LPARAM>(&proposed));

  RECT client{};
  GetClientRect(window, &client);
  EXPECT_EQ(client.right, scaled(750, after));
  EXPECT_EQ(client.bottom, scaled(350, after));
  for (const auto& c : window_controls) {
    SCOPED_TRACE(c.name);
    const HWND handle = control(c.name);
    const RECT place = place_of(handle);
    EXPECT_EQ(place.left, scaled(c.x, after));
    EXPECT_EQ(place.top, scaled(c.y, after));
    if (c.kind == control_kind::frame) {
      EXPECT_EQ(place.right - place.left, scaled(c.width, after));
    } else {
      EXPECT_EQ(font_of(handle).lfHeight, -MulDiv(15, static_cast<int>(after), 72));
      EXPECT_GE(place.right - place.left, text_extent(handle, wide(c.text)).cx);
    }
  }
  // The entry grows with the font, still twelve digits wide.
  const RECT entry_after = place_of(control("av_entry"));
  const int digits = text_extent(control("av_entry"), L"000000000000").cx;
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
