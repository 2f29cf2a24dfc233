// The read-me window as a user meets it from "View ReadMe ...": the product's
// read-me in a box that fills the window, wraps, scrolls and cannot be
// edited; every press a window of its own. Drives the real program.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/app/remote_controls.h"
#include "tests/app/setup_fixture.h"

using namespace guidriver;
using namespace setup_test;

namespace {

const char kCaption[] = "KIV Quindex ReadMe";
const char kClass[] = "Tf_Help";
const int kReadMeLines = 245;

// The read-me as the edit holds it: the lines of the source file joined
// with CR LF.
std::string ReadMeText() {
  const char* source = std::getenv("KQ_SOURCE");
  if (!source) return {};
  std::ifstream in(FromUnix(source) + "\\resources\\README.txt", std::ios::binary);
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string text;
  for (size_t i = 0; i < file.size(); ++i) {
    if (file[i] == '\r') continue;
    if (file[i] == '\n') {
      if (i + 1 < file.size()) text += "\r\n";
    } else {
      text += file[i];
    }
  }
  return text;
}

int CountLines(const std::string& text) {
  int lines = 1;
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++lines;
  return lines;
}

DWORD Style(HWND w) { return static_cast<DWORD>(GetWindowLongA(w, GWL_STYLE)); }

// A posted key as a user's press arrives: key down, key up.
void PostKey(HWND target, UINT vk) {
  LPARAM scan = static_cast<LPARAM>(MapVirtualKeyA(vk, MAPVK_VK_TO_VSC)) << 16;
  PostMessageA(target, WM_KEYDOWN, vk, 1 | scan);
  PostMessageA(target, WM_KEYUP, vk, 1 | scan | (1L << 30) | static_cast<LPARAM>(1UL << 31));
}

// Waits until the edit has handled the messages posted to it so far: a
// selection posted after them takes effect.
void WaitPostedHandled(HWND edit) {
  PostMessageA(edit, EM_SETSEL, 1, 2);
  for (int i = 0; i < 500 && SendTimed(edit, EM_GETSEL, 0, 0) != MAKELONG(1, 2); ++i) Sleep(20);
  if (SendTimed(edit, EM_GETSEL, 0, 0) != MAKELONG(1, 2)) throw DriverError("the edit does not handle posted messages");
}

// Everything a user could do to change an edit's text from the keyboard,
// posted to it, each over a selection at the start: a typed character,
// Backspace, (in a multi-line box) Enter, Delete, and the cut, clear and
// paste commands. Keys that make characters are posted as the characters,
// so that nothing is left for the target to translate after the last one.
void TryToEdit(HWND edit, bool multi_line) {
  auto over_selection = [edit](UINT message, WPARAM wp) {
    PostMessageA(edit, EM_SETSEL, 0, 5);
    PostMessageA(edit, message, wp, message == WM_CHAR ? 1 : 0);
  };
  over_selection(WM_CHAR, 'x');
  over_selection(WM_CHAR, '\b');
  if (multi_line) over_selection(WM_CHAR, '\r');
  PostMessageA(edit, EM_SETSEL, 0, 5);
  PostKey(edit, VK_DELETE);
  over_selection(WM_CUT, 0);
  over_selection(WM_CLEAR, 0);
  over_selection(WM_PASTE, 0);
  WaitPostedHandled(edit);
}

void PutOnClipboard(const std::string& text) {
  if (!OpenClipboard(nullptr)) return;
  EmptyClipboard();
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
  memcpy(GlobalLock(memory), text.c_str(), text.size() + 1);
  GlobalUnlock(memory);
  SetClipboardData(CF_TEXT, memory);
  CloseClipboard();
}

// Resizes a window of the program from the test, as dragging its frame would.
void Resize(HWND window, int width, int height) {
  SetWindowPos(window, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Waits until the read-me's text box covers the client area exactly and
// returns its rectangle there.
Rect WaitBoxFillsClient(HWND window, HWND box) {
  Rect client;
  Rect in_window;
  for (int i = 0; i < 100; ++i, Sleep(50)) {
    Size s = ClientSize(window);
    client = {0, 0, s.width, s.height};
    in_window = Describe(box, window).in_window;
    if (in_window == client) break;
  }
  EXPECT_EQ(in_window, client);
  return in_window;
}

// No row of the box's text starts left of its formatting rectangle or goes
// on past its right edge: nothing is scrolled or to be scrolled sideways.
void ExpectRowsFit(HWND box, const std::string& text, const std::string& where) {
  RECT format = EditFormatRect(box);
  RowSpan span = EditRowSpan(box, text);
  EXPECT_EQ(span.first_left, format.left) << where;
  EXPECT_LT(span.last_left, format.right) << where;
}

class ReadMeWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    setup_.emplace(StartSetup());
    dialog_ = setup_->dialog;
  }

  void TearDown() override {
    if (!setup_ || !setup_->process.Running()) return;
    ClickButton(dialog_, "Cancel");
    EXPECT_EQ(setup_->process.WaitExit(), 2u);
  }

  std::vector<HWND> Windows(bool visible = true) {
    return TopWindows({kCaption, kClass, setup_->process.Id(), visible});
  }

  // Presses "View ReadMe ..." and waits for the new window it opens.
  HWND Press() {
    std::vector<HWND> before = Windows(false);
    ClickButton(dialog_, "View ReadMe ...");
    for (int i = 0; i < 200; ++i, Sleep(50))
      for (HWND w : Windows())
        if (std::find(before.begin(), before.end(), w) == before.end()) return w;
    throw DriverError("no new read-me window");
  }

  static HWND Box(HWND window) {
    HWND box = FindControlByClass(window, "Edit");
    if (!box) throw DriverError("the read-me window has no text box");
    return box;
  }

  std::optional<Running> setup_;
  HWND dialog_ = nullptr;
};

}  // namespace

TEST_F(ReadMeWindow, ShowsTheReadMeInABoxFillingTheWindow) {
  HWND help = Press();
  EXPECT_EQ(Text(help), kCaption);
  EXPECT_EQ(GetWindow(help, GW_OWNER), dialog_);
  EXPECT_TRUE(IsWindowEnabled(dialog_)) << "the read-me is not modal";
  DWORD style = Style(help);
  EXPECT_TRUE(style & WS_THICKFRAME) << "sizeable";
  EXPECT_TRUE(style & WS_CAPTION) << "title bar";
  Rect frame = ScreenRect(help);
  EXPECT_NE((Size{frame.width, frame.height}), (Size{703, 559})) << "the system chooses the size, not the design";

  std::vector<Control> children = Controls(help);
  ASSERT_EQ(children.size(), 1u);
  HWND box = children[0].hwnd;
  EXPECT_EQ(children[0].cls, "Edit");
  WaitBoxFillsClient(help, box);

  std::string text = Text(box);
  EXPECT_EQ(CountLines(text), kReadMeLines);
  std::string expected = ReadMeText();
  ASSERT_FALSE(expected.empty()) << "resources/README.txt from KQ_SOURCE";
  EXPECT_EQ(CountLines(expected), kReadMeLines) << "resources/README.txt";
  EXPECT_TRUE(text == expected) << "the text box shows resources/README.txt";

  DWORD box_style = Style(box);
  EXPECT_TRUE(box_style & ES_MULTILINE) << "multi-line";
  EXPECT_TRUE(box_style & ES_READONLY) << "read-only";
  EXPECT_TRUE(box_style & WS_VSCROLL) << "vertical scroll bar";
  EXPECT_TRUE(box_style & WS_HSCROLL) << "horizontal scroll bar";
  EXPECT_FALSE(box_style & ES_AUTOHSCROLL) << "lines wrap at the box's width";

  CreateDirectoryA((Dist() + "\\screenshots").c_str(), nullptr);
  Screenshot(Dist() + "\\screenshots\\readme-window.png", ScreenRect(help));
}

// Every character of the first rows takes the same width: the read-me is
// laid out for a fixed-pitch font.
TEST_F(ReadMeWindow, ShowsTheTextInAFixedPitchFont) {
  HWND box = Box(Press());
  std::set<int> widths;
  for (int row = 0; row < 20; ++row) {
    LRESULT first = SendTimed(box, EM_LINEINDEX, row, 0);
    LRESULT length = SendTimed(box, EM_LINELENGTH, first, 0);
    for (LRESULT i = first; i + 1 < first + length; ++i)
      widths.insert(short(LOWORD(SendTimed(box, EM_POSFROMCHAR, i + 1, 0))) -
                    short(LOWORD(SendTimed(box, EM_POSFROMCHAR, i, 0))));
  }
  EXPECT_EQ(widths.size(), 1u) << "character widths: " << ::testing::PrintToString(widths);
}

// The box's background is the system's tool-tip colour. That colour is the
// window colour in Wine's default scheme, so the test gives it one of its
// own (for this session only) before the program starts.
class ReadMeColour : public ReadMeWindow {
 protected:
  void SetUp() override {
    saved_ = GetSysColor(COLOR_INFOBK);
    SetTipColour(GetSysColor(COLOR_WINDOW) ^ RGB(0, 0, 0x3F));
    ReadMeWindow::SetUp();
  }
  void TearDown() override {
    ReadMeWindow::TearDown();
    SetTipColour(saved_);
  }
  static void SetTipColour(COLORREF colour) {
    const INT element = COLOR_INFOBK;
    SetSysColors(1, &element, &colour);
  }
  COLORREF saved_ = 0;
};

TEST_F(ReadMeColour, BoxHasTheToolTipBackground) {
  ASSERT_NE(GetSysColor(COLOR_INFOBK), GetSysColor(COLOR_WINDOW));
  HWND help = Press();
  HWND box = Box(help);
  SetForegroundWindow(help);
  Sleep(500);
  RECT client;
  GetClientRect(box, &client);
  POINT origin{0, 0};
  ClientToScreen(box, &origin);
  // The text covers less of the box than its background does.
  EXPECT_EQ(DominantColour({origin.x, origin.y, client.right, client.bottom}), GetSysColor(COLOR_INFOBK));
}

TEST_F(ReadMeWindow, ScrollsButRefusesEditing) {
  HWND help = Press();
  HWND box = Box(help);
  std::string text = Text(box);
  ASSERT_EQ(CountLines(text), kReadMeLines);

  // The same keys and commands change an ordinary edit: the destination field.
  HWND field = FindControlByClass(dialog_, "Edit");
  PutOnClipboard("pasted");
  std::string field_text = Text(field);
  TryToEdit(field, false);
  ASSERT_NE(Text(field), field_text) << "the posted keys reach an edit";

  TryToEdit(box, true);
  EXPECT_TRUE(Text(box) == text) << "the read-me text was changed";

  ASSERT_EQ(SendTimed(box, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
  PostKey(box, VK_NEXT);
  PostKey(box, VK_NEXT);
  for (int i = 0; i < 50 && SendTimed(box, EM_GETFIRSTVISIBLELINE, 0, 0) == 0; ++i) Sleep(50);
  EXPECT_GT(SendTimed(box, EM_GETFIRSTVISIBLELINE, 0, 0), 0) << "Page Down scrolls the text";
}

TEST_F(ReadMeWindow, WrapsLongLinesAndFollowsTheWindowSize) {
  HWND help = Press();
  HWND box = Box(help);
  std::string text = Text(box);

  // At the size the system gives it nothing reaches past the box's right
  // edge, so there is nothing to scroll sideways.
  Rect initial = WaitBoxFillsClient(help, box);
  int rows = EditRows(box);
  EXPECT_GE(rows, kReadMeLines);
  ExpectRowsFit(box, text, "at the size the system gives");

  struct {
    int width, height;
  } const sizes[] = {{320, 300}, {200, 600}, {900, 700}, {640, 480}};
  int narrow_rows = 0;
  for (const auto& s : sizes) {
    Resize(help, s.width, s.height);
    Rect now = WaitBoxFillsClient(help, box);
    EXPECT_NE(now, initial) << s.width << " x " << s.height;
    ExpectRowsFit(box, text, std::to_string(s.width) + " x " + std::to_string(s.height));
    EXPECT_TRUE(Text(box) == text) << "wrapping leaves the text alone";
    if (s.width == 320) {
      narrow_rows = EditRows(box);
      EXPECT_GT(narrow_rows, kReadMeLines) << "long lines wrap in a narrow window";
    }
    if (s.width == 200) {
      EXPECT_GT(EditRows(box), narrow_rows) << "narrower still, more rows";
    }
  }
}

// Where the system places a new window and at its size, whatever the
// dialog's place: a window of the test's own made with CW_USEDEFAULT shows
// it (under Wine every such window gets the same place). A second one,
// while the first is open, takes the next place of a cascade: a step lower
// and as far to the right, the same size; once that one is closed, the
// next takes its place again.
TEST_F(ReadMeWindow, OpensWhereTheSystemPlacesItAndASecondCascades) {
  HWND probe = CreateWindowExW(0, L"STATIC", L"probe", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                               CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(probe);
  Rect system = ScreenRect(probe);
  DestroyWindow(probe);
  SetWindowPos(dialog_, nullptr, 40, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);

  HWND first = Press();
  Rect a = ScreenRect(first);
  EXPECT_EQ(a, system);
  HWND second = Press();
  Rect b = ScreenRect(second);
  EXPECT_GT(b.y, a.y) << b;
  EXPECT_EQ(b.x - a.x, b.y - a.y) << b;
  EXPECT_EQ((Size{b.width, b.height}), (Size{a.width, a.height}));
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof(monitor);
  ASSERT_TRUE(GetMonitorInfoA(MonitorFromWindow(second, MONITOR_DEFAULTTONEAREST), &monitor));
  EXPECT_LE(b.x + b.width, monitor.rcWork.right);
  EXPECT_LE(b.y + b.height, monitor.rcWork.bottom);
  CreateDirectoryA((Dist() + "\\screenshots").c_str(), nullptr);
  Sleep(500);  // until both have painted
  Screenshot(Dist() + "\\screenshots\\readme-cascade.png");

  Close(second);
  ASSERT_TRUE(WaitWindowGone(second));
  EXPECT_EQ(ScreenRect(Press()), b);
}

TEST_F(ReadMeWindow, EachPressOpensAnIndependentWindow) {
  HWND first = Press();
  HWND second = Press();
  ASSERT_NE(first, second);
  EXPECT_EQ(Windows().size(), 2u);
  for (HWND w : {first, second}) {
    EXPECT_EQ(GetWindow(w, GW_OWNER), dialog_);
    EXPECT_TRUE(IsWindowVisible(w));
  }
  HWND first_box = Box(first);
  HWND second_box = Box(second);
  ASSERT_NE(first_box, second_box);

  // Scrolling or resizing one leaves the other as it was.
  Rect second_rect = ScreenRect(second);
  PostKey(first_box, VK_NEXT);
  for (int i = 0; i < 50 && SendTimed(first_box, EM_GETFIRSTVISIBLELINE, 0, 0) == 0; ++i) Sleep(50);
  EXPECT_GT(SendTimed(first_box, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
  EXPECT_EQ(SendTimed(second_box, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
  Resize(first, 300, 250);
  WaitBoxFillsClient(first, first_box);
  EXPECT_EQ(ScreenRect(second), second_rect);

  // The close box hides a window; the other stays, and the next press opens
  // a new one rather than bringing the hidden one back.
  Close(first);
  EXPECT_TRUE(WaitWindowGone(first));
  EXPECT_TRUE(IsWindow(first)) << "closing hides the window";
  EXPECT_TRUE(IsWindowVisible(second));
  EXPECT_TRUE(IsWindowVisible(dialog_));
  HWND third = Press();
  EXPECT_NE(third, first);
  EXPECT_NE(third, second);
  EXPECT_FALSE(IsWindowVisible(first));

  // All of them go with the setup dialog.
  ClickButton(dialog_, "Cancel");
  EXPECT_EQ(setup_->process.WaitExit(), 2u);
  for (HWND w : {first, second, third}) EXPECT_FALSE(IsWindow(w));
}
