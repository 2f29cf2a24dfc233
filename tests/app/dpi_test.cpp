// The windows at a display scale of 150 %: the test sets Wine's LogPixels
// to 144 for the programs it starts next (each reads it when it starts),
// and measures their windows against those at 96 DPI. The product's window
// is laid out for its DPI, fonts included; the uninstaller's box is drawn
// at it; the read-me opens inside the work area; the help box keeps each
// of its lines whole and fits the screen. Screenshots of each go to the
// tests' screenshots folder.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "product/win/viewer_ids.h"
#include "tests/app/setup_fixture.h"

using namespace guidriver;
using namespace setup_test;

namespace {

const char kDesktopKey[] = "Control Panel\\Desktop";
const char kLogPixels[] = "LogPixels";
const char kReadMeCaption[] = "KIV Quindex ReadMe";

std::string Product() {
  const char* product = std::getenv("KQ_PRODUCT");
  return product ? FromUnix(product) : std::string();
}

std::optional<DWORD> ReadDword(HKEY root, const char* key, const char* name) {
  DWORD value = 0, size = sizeof(value), type = 0;
  if (RegGetValueA(root, key, name, RRF_RT_REG_DWORD, &type, &value, &size) != ERROR_SUCCESS) return std::nullopt;
  return value;
}

// The test measures in real pixels whatever DPI it was started at.
void MeasureInPixels() {
  using SetContextProc = BOOL(WINAPI*)(HANDLE);
  auto set_context = reinterpret_cast<SetContextProc>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("user32.dll"), "SetProcessDpiAwarenessContext")));
  if (set_context) set_context(reinterpret_cast<HANDLE>(-4) /* DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 */);
}

// What the product's window shows, measured from outside.
struct ViewerLayout {
  Size client;
  Rect list, text;
  int item_height = 0;  // the list's rows: the font's height and its spacing
  int text_margin = 0;  // the text box's left margin
};

ViewerLayout Measure(HWND window) {
  HWND list = FindControlById(window, IDC_CARD_LIST), text = FindControlById(window, IDC_CARD_TEXT);
  if (!list || !text) throw DriverError("the product's window has no list or no text box");
  return {ClientSize(window), Describe(list, window).in_window, Describe(text, window).in_window,
          int(SendMessageA(list, LB_GETITEMHEIGHT, 0, 0)), int(LOWORD(SendMessageA(text, EM_GETMARGINS, 0, 0)))};
}

class DpiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { MeasureInPixels(); }

  void SetUp() override {
    saved_ = ReadDword(HKEY_CURRENT_USER, kDesktopKey, kLogPixels);
    ASSERT_FALSE(Product().empty()) << "KQ_PRODUCT names the built product's folder";
  }
  void TearDown() override {
    if (saved_)
      SetDpi(*saved_);
    else
      RegDeleteKeyValueA(HKEY_CURRENT_USER, kDesktopKey, kLogPixels);
  }

  static void SetDpi(DWORD dpi) {
    ASSERT_EQ(RegSetKeyValueA(HKEY_CURRENT_USER, kDesktopKey, kLogPixels, REG_DWORD, &dpi, sizeof(dpi)), ERROR_SUCCESS);
  }

  // Starts the product at dpi, measures its window (and saves a screenshot
  // of it as shot, when given), and closes it.
  static ViewerLayout MeasureViewer(DWORD dpi, const std::string& shot = {}) {
    SetDpi(dpi);
    Process viewer = Process::Start(Product() + "\\KIV Quindex.exe", {Product() + "\\sample.kiv"});
    HWND window = WaitTopWindow({"sample.kiv - KIV Quindex", KIV_MAIN_WINDOW_CLASS, viewer.Id()});
    ViewerLayout layout = Measure(window);
    if (!shot.empty()) {
      SetForegroundWindow(window);
      Sleep(500);
      CreateDirectoryA((Dist() + "\\screenshots").c_str(), nullptr);
      Screenshot(Dist() + "\\screenshots\\" + shot, ScreenRect(window));
    }
    PostMessageA(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(viewer.WaitExit(), 0u);
    return layout;
  }

  std::optional<DWORD> saved_;
};

// One length at 144 DPI against the same at 96: half as long again, give or
// take the pixels that rounding each control's own length can add.
void ExpectScaled(int at96, int at144, int slack, const char* what) {
  EXPECT_NEAR(at144, at96 * 3 / 2.0, slack) << what << ": " << at96 << " at 96 DPI";
}

TEST_F(DpiTest, ProductIsLaidOutForItsMonitorsDpi) {
  ViewerLayout small = MeasureViewer(96);
  ViewerLayout large = MeasureViewer(144, "product-144dpi.png");
  // The client area is the list, the gap and the text box side by side.
  ExpectScaled(small.client.width, large.client.width, 2, "client width");
  ExpectScaled(small.client.height, large.client.height, 1, "client height");
  for (auto [at96, at144, what] : {std::tuple{small.list, large.list, "list"}, {small.text, large.text, "text box"}}) {
    ExpectScaled(at96.x, at144.x, 2, what);
    ExpectScaled(at96.width, at144.width, 2, what);
    ExpectScaled(at96.height, at144.height, 1, what);
  }
  // A font of 96 DPI's size would keep its rows as they were.
  ExpectScaled(small.item_height, large.item_height, 2, "the list's rows");
  ExpectScaled(small.text_margin, large.text_margin, 0, "the text's margin");
}

// Moved to a monitor of 144 DPI (the message Windows sends then, with the
// rectangle it suggests, written into the program's memory as Windows
// would): the window takes that rectangle, and font and margins of the new
// DPI, those the program has when it starts at 144.
TEST_F(DpiTest, ProductLaysItselfOutAgainWhenItsDpiChanges) {
  ViewerLayout large = MeasureViewer(144);
  SetDpi(96);
  Process viewer = Process::Start(Product() + "\\KIV Quindex.exe", {Product() + "\\sample.kiv"});
  HWND window = WaitTopWindow({"sample.kiv - KIV Quindex", KIV_MAIN_WINDOW_CLASS, viewer.Id()});
  Rect frame = ScreenRect(window);
  RECT suggested{frame.x + 10, frame.y + 10, frame.x + 10 + frame.width * 3 / 2, frame.y + 10 + frame.height * 3 / 2};
  void* remote = VirtualAllocEx(viewer.Handle(), nullptr, sizeof(suggested), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  ASSERT_TRUE(remote);
  ASSERT_TRUE(WriteProcessMemory(viewer.Handle(), remote, &suggested, sizeof(suggested), nullptr));
  const UINT kDpiChanged = 0x02E0;
  DWORD_PTR result = 0;
  ASSERT_TRUE(SendMessageTimeoutW(window, kDpiChanged, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(remote),
                                  SMTO_ABORTIFHUNG, 10000, &result));
  EXPECT_EQ(ScreenRect(window), (Rect{suggested.left, suggested.top, suggested.right - suggested.left,
                                      suggested.bottom - suggested.top}));
  ViewerLayout moved = Measure(window);
  EXPECT_EQ(moved.item_height, large.item_height);
  EXPECT_EQ(moved.text_margin, large.text_margin);
  // Laid out again for the new client area: the list and the text fill it.
  EXPECT_EQ(moved.list.height, moved.client.height);
  EXPECT_EQ(moved.text.x + moved.text.width, moved.client.width);
  PostMessageA(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(viewer.WaitExit(), 0u);
}

TEST_F(DpiTest, UninstallerBoxIsDrawnAtTheDpi) {
  auto box_at = [](DWORD dpi, const std::string& shot) {
    SetDpi(dpi);
    // Started outside any installation, it says so in a box and removes nothing.
    Process uninstaller = Process::Start(Product() + "\\uninstall.exe");
    MsgBox box = WaitMsgBox(0);
    Rect frame = ScreenRect(box.hwnd);
    HWND message = FindControlById(box.hwnd, 0xFFFF);
    Rect text = message ? ScreenRect(message) : Rect{};
    if (!shot.empty()) {
      CreateDirectoryA((Dist() + "\\screenshots").c_str(), nullptr);
      Screenshot(Dist() + "\\screenshots\\" + shot, frame);
    }
    for (const std::string& button : box.buttons)
      if (button == "OK" || button == "&No" || button == "No") {
        Click(FindControl(box.hwnd, button));
        break;
      }
    EXPECT_TRUE(uninstaller.WaitExit().has_value());
    return std::pair{box, text};
  };
  auto [small, small_text] = box_at(96, "");
  auto [large, large_text] = box_at(144, "uninstaller-144dpi.png");
  EXPECT_EQ(large.text, small.text);
  // The message's font: its lines half as tall again.
  ExpectScaled(small_text.height, large_text.height, 3, "the message's height");
}

// The message font of a DPI, as a message box of a program started at that
// DPI has it.
LOGFONTW MessageFontAt(UINT dpi) {
  using ForDpiProc = BOOL(WINAPI*)(UINT, UINT, void*, UINT, UINT);
  auto for_dpi = reinterpret_cast<ForDpiProc>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("user32.dll"), "SystemParametersInfoForDpi")));
  NONCLIENTMETRICSW metrics = {};
  metrics.cbSize = sizeof(metrics);
  if (!for_dpi || !for_dpi(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0, dpi))
    throw DriverError("no message font for the DPI");
  return metrics.lfMessageFont;
}

// The help box at 96 and 144 DPI keeps every line of its text on one line
// of the box, so that no switch is broken across two, and fits the screen.
// Read from the box's own layout: it sizes its text to what DrawText lays
// out at its width in the message font. The test lays out the same text
// the same way, finds it comes to the height the box gave it (the same
// font, the same width), then lays out each line alone: one line high.
TEST_F(DpiTest, HelpBoxKeepsEachSwitchAndItsMeaningOnALineOfItsOwn) {
  for (UINT dpi : {96u, 144u}) {
    SCOPED_TRACE(testing::Message() << dpi << " DPI");
    SetDpi(dpi);
    Process setup = Process::Start(Dist() + "\\setup.exe", {"/?"});
    MsgBox box = WaitMsgBox(setup.Id(), Millis(30000));
    HWND message = FindControlById(box.hwnd, 0xFFFF);
    ASSERT_TRUE(message);
    std::wstring text = Wide(Text(message));
    Size area = ClientSize(message);

    LOGFONTW face = MessageFontAt(dpi);
    HFONT font = CreateFontIndirectW(&face);
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW metrics = {};
    GetTextMetricsW(dc, &metrics);
    auto height_of = [&](const std::wstring& part) {
      RECT r = {0, 0, area.width, 0};
      DrawTextW(dc, part.c_str(), int(part.size()), &r, DT_LEFT | DT_EXPANDTABS | DT_WORDBREAK | DT_CALCRECT);
      return int(r.bottom);
    };
    EXPECT_EQ(height_of(text), area.height) << "laid out as the box lays it out";
    int lines = 0;
    for (size_t at = 0; at <= text.size(); ++lines) {
      size_t end = std::min(text.find(L"\r\n", at), text.size());
      std::wstring line = text.substr(at, end - at);
      if (!line.empty()) {
        EXPECT_EQ(height_of(line), metrics.tmHeight) << "broken across lines: " << Utf8(line);
      }
      at = end + 2;
    }
    EXPECT_EQ(area.height, lines * metrics.tmHeight) << lines << " lines";
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    DeleteObject(font);

    MONITORINFO monitor = {};
    monitor.cbSize = sizeof(monitor);
    ASSERT_TRUE(GetMonitorInfoA(MonitorFromWindow(box.hwnd, MONITOR_DEFAULTTONEAREST), &monitor));
    Rect frame = ScreenRect(box.hwnd);
    EXPECT_GE(frame.y, monitor.rcWork.top) << frame;
    EXPECT_LE(frame.y + frame.height, monitor.rcWork.bottom) << frame;

    CreateDirectoryA((Dist() + "\\screenshots").c_str(), nullptr);
    Screenshot(Dist() + "\\screenshots\\setup-help-" + std::to_string(dpi) + "dpi.png", frame);
    ClickButton(box.hwnd, "OK");
    EXPECT_EQ(setup.WaitExit(Millis(30000)), 0u);
  }
}

// Placed by the system (readme_window_test says where), at 144 DPI too:
// inside the work area.
TEST_F(DpiTest, ReadMeOpensInsideTheWorkArea) {
  SetDpi(144);
  Running setup = StartSetup();
  ClickButton(setup.dialog, "View ReadMe ...");
  HWND help = WaitTopWindow({kReadMeCaption, "Tf_Help", setup.process.Id()});
  Rect readme = ScreenRect(help);
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof(monitor);
  ASSERT_TRUE(GetMonitorInfoA(MonitorFromWindow(help, MONITOR_DEFAULTTONEAREST), &monitor));
  const RECT& work = monitor.rcWork;
  EXPECT_GE(readme.x, work.left);
  EXPECT_GE(readme.y, work.top);
  EXPECT_LE(readme.x + readme.width, work.right);
  EXPECT_LE(readme.y + readme.height, work.bottom);

  CreateDirectoryA((Dist() + "\\screenshots").c_str(), nullptr);
  Sleep(500);  // until both windows have painted
  Screenshot(Dist() + "\\screenshots\\readme-144dpi.png");
  Close(help);
  ClickButton(setup.dialog, "Cancel");
  EXPECT_EQ(setup.process.WaitExit(), 2u);
}

}  // namespace
