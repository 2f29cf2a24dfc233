// Drives the real windows of another process from a test: starts the program,
// finds its windows, reads their controls, clicks, types, answers message
// boxes, reads the cursor shape and takes screenshots. Built for GoogleTest
// programs that run under the harness's Wine on its own Xvfb display; it uses
// only what Wine implements reliably across processes (window geometry and
// styles, posted and cross-process sent messages, GetGUIThreadInfo, screen
// capture), and calls out to Unix helpers for what Wine cannot see from
// inside (the X cursor image, PNG screenshots).
//
// Every function that waits polls with a timeout and raises DriverError when
// the timeout passes; none of them ever blocks on the target's message loop
// for longer than a short send timeout, so a modal loop started in the target
// cannot hang the test. Text in and out of the driver is UTF-8.
#pragma once

#include <windows.h>

#include <chrono>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace guidriver {

using Millis = std::chrono::milliseconds;
inline constexpr Millis kTimeout{10000};

// An action could not be carried out: a program did not start, a window or
// control was not found in time, a helper failed. what() says which.
class DriverError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect& o) const {
    return x == o.x && y == o.y && width == o.width && height == o.height;
  }
  bool operator!=(const Rect& o) const { return !(*this == o); }
};
std::ostream& operator<<(std::ostream& os, const Rect& r);  // "(x, y) w x h"

struct Size {
  int width = 0, height = 0;
  bool operator==(const Size& o) const { return width == o.width && height == o.height; }
  bool operator!=(const Size& o) const { return !(*this == o); }
};
std::ostream& operator<<(std::ostream& os, const Size& s);  // "w x h"

// A program started by the test. The object owns the process: destroying it
// while the process still runs terminates that process (and only it), so a
// failed test leaves nothing behind.
class Process {
 public:
  // Starts `exe` (a Windows path, or one found on the search path) with the
  // arguments, quoted as the C runtime splits them, in `folder` (empty: the
  // caller's). Raises DriverError when CreateProcess fails.
  static Process Start(const std::string& exe, const std::vector<std::string>& args = {},
                       const std::string& folder = {});

  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  DWORD Id() const { return pid_; }
  HANDLE Handle() const { return process_; }
  bool Running() const;
  // Waits for the process to end; its exit code, or nullopt when it still
  // runs after `timeout`.
  std::optional<DWORD> WaitExit(Millis timeout = kTimeout) const;
  // Ends the process with `code` and waits for it to be gone.
  void Terminate(UINT code = 255);

 private:
  Process(HANDLE process, DWORD pid) : process_(process), pid_(pid) {}
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
};

// Which top-level windows match. Empty strings and a zero pid match anything.
struct WindowMatch {
  std::string caption;  // exact window text
  std::string cls;      // class name, compared without regard to case
  DWORD pid = 0;        // owning process
  bool visible = true;  // only windows that are visible
};

// Top-level windows matching, in z-order (topmost first). Never blocks: the
// captions are read without sending messages.
std::vector<HWND> TopWindows(const WindowMatch& match);
// The first match, or nullptr.
HWND FindTopWindow(const WindowMatch& match);
// Polls until a match exists; raises DriverError after `timeout`.
HWND WaitTopWindow(const WindowMatch& match, Millis timeout = kTimeout);
// Polls until `window` is destroyed or hidden; false when it is still shown
// after `timeout`.
bool WaitWindowGone(HWND window, Millis timeout = kTimeout);

// The text of a window: WM_GETTEXT (which edits answer with their contents),
// falling back to the caption stored with the window when its thread does not
// answer within half a second (a program busy starting up). Once a thread has
// left a message unanswered, messages to it fail at once until it answers, so
// reading a busy program costs half a second, not half a second per control.
std::string Text(HWND window);
std::string ClassName(HWND window);
Size ClientSize(HWND window);
Rect ScreenRect(HWND window);  // the whole window, frame included
DWORD ProcessOf(HWND window);

// One child control as Controls() reports it.
struct Control {
  HWND hwnd = nullptr;
  HWND parent = nullptr;
  int depth = 1;  // 1: child of the window listed; 2: child of such a child; ...
  int id = 0;     // GetDlgCtrlID
  std::string cls;
  std::string text;
  Rect rect;       // in the client coordinates of its parent
  Rect in_window;  // in the client coordinates of the window listed
  Rect screen;
  DWORD style = 0, exstyle = 0;
  bool visible = false;  // IsWindowVisible: itself and every parent shown
  bool enabled = false;  // itself not disabled
  bool tabstop = false;  // WS_TABSTOP
  int check = -1;        // BST_UNCHECKED/BST_CHECKED/BST_INDETERMINATE for check
                         // boxes and radio buttons (BM_GETCHECK), -1 for others
};

// Every descendant of `window`, depth first, each parent before its children
// and siblings in z-order (for dialogs and CreateWindow order: creation order).
std::vector<Control> Controls(HWND window);
// One control described as Controls() would, `window` being its listed window.
Control Describe(HWND control, HWND window);

// Finding a descendant control; nullptr when there is none. A caption matches
// when equal to the control's text, or equal once mnemonic ampersands are
// taken out of both ("OK" finds "&OK", "&Yes" finds "&Yes").
HWND FindControl(HWND window, const std::string& caption);
// The index-th (from 0) descendant of the class, in Controls() order.
HWND FindControlByClass(HWND window, const std::string& cls, int index = 0);
HWND FindControlById(HWND window, int id);
// Polling forms of FindControl, raising DriverError after `timeout`.
HWND WaitControl(HWND window, const std::string& caption, Millis timeout = kTimeout);

// The control that has the keyboard focus in the thread that owns `window`
// (GetGUIThreadInfo), or nullptr.
HWND Focus(HWND window);
// The active window of the thread that owns `window`, or nullptr.
HWND ActiveWindow(HWND window);

// The tab order as the target's own keyboard handling produces it: starting
// from the focused control, Tab is pressed (posted, see PressKey) until focus
// comes back to where it started; the list holds each control once, starting
// with the focused one. Focus ends where it began. Raises DriverError when
// nothing has the focus or focus does not move within `step` per press.
std::vector<HWND> TabOrder(HWND window, Millis step = Millis(2000));
// The order the dialog manager computes (GetNextDlgTabItem), from the first
// tab stop; no keys pressed. Matches TabOrder only for windows that leave
// Tab to IsDialogMessage.
std::vector<HWND> DialogTabOrder(HWND window);

// Actions. All are posted: they return at once and never wait for what the
// target does in response (a modal loop, a message box).
// Clicks a control: BM_CLICK for buttons, a left button press and release in
// the middle of the control for any other class.
void Click(HWND control);
// Finds the button by caption (as FindControl) and clicks it; raises
// DriverError when there is no such control.
void ClickButton(HWND window, const std::string& caption);
// Posts a key press and release (WM_KEYDOWN, WM_KEYUP) of `vk` to the focused
// control of the window's thread, or to `window` when nothing has the focus.
// The shift keys' state is not faked, so this is Tab, not Shift+Tab.
void PressKey(HWND window, UINT vk);
// Replaces an edit's text (WM_SETTEXT, sent). Raises DriverError when the
// target does not answer within two seconds; the text may still arrive later.
void SetText(HWND control, const std::string& text);
// Asks the window to close (WM_CLOSE, posted).
void Close(HWND window);

// Message boxes.
enum class Icon { None, Error, Question, Warning, Information, Unknown };
const char* IconName(Icon icon);

struct MsgBox {
  HWND hwnd = nullptr;
  std::string caption;
  std::string text;  // the message, its line breaks as shown
  Icon icon = Icon::None;
  std::vector<std::string> buttons;  // visible buttons in order, e.g. {"&Yes", "&No"}
};

// A message box is a visible top-level "#32770" window holding the message
// static (control id 0xFFFF) and nothing but statics and buttons. Waits for one belonging to process `pid` (0:
// any) and reads it; raises DriverError after `timeout`.
MsgBox WaitMsgBox(DWORD pid, Millis timeout = kTimeout);
std::optional<MsgBox> FindMsgBox(DWORD pid);
// Reads a message box already found. The icon is recognised by comparing the
// pixels on screen with the system's own error, question, warning and
// information icons (waiting up to a second for the box to be painted), so
// the box must not be covered: Unknown when no icon matches.
MsgBox ReadMsgBox(HWND box);

// The pointer's shape as shown on the display. GetCursorInfo says whether a
// cursor is shown; its handle is compared with the system cursors when they
// are this process's own (on Windows every process shares them). A cursor of
// another process cannot be read through Wine, so then the X cursor image is
// read (tests/driver/xcursor.py through a Unix call-out) and compared with
// the shapes Wine shows for the arrow and the hourglass.
enum class CursorShape { Hidden, Arrow, Wait, Other };
const char* CursorName(CursorShape shape);
// With `over` given the pointer is first moved to that window's middle (as a
// user would), so that its own cursor is the one shown; without, it is
// wherever it is (at first the middle of the X screen). Wine keeps showing
// the cursor a program set last while that program blocks, as Windows does.
CursorShape CurrentCursor(HWND over = nullptr);
// Moves the pointer to the middle of `window`'s client area.
void PointAt(HWND window);

// Saves a PNG of the display, or of `area` in screen coordinates (ScreenRect
// gives a window's), to `png_path` (a Windows path); replaces an existing
// file. Runs scripts/screenshot.sh through Wine's Unix call-out, found in
// the source tree named by KQ_SOURCE (or as KQ_SCREENSHOT names it). Raises
// DriverError when the script fails or does not finish within `timeout`.
void Screenshot(const std::string& png_path, const std::optional<Rect>& area = std::nullopt,
                Millis timeout = Millis(30000));

// Text of the driver and of the tests is UTF-8; these convert it at the
// Windows boundary.
std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);

// Runs a Unix program (argv[0] a Unix path) through Wine and waits for it;
// its exit status. Wine hands out no handle for a Unix process, so a shell
// reports the status through a file in the temporary folder. Raises
// DriverError when it cannot be started or does not end within `timeout`.
int RunUnix(const std::vector<std::string>& argv, Millis timeout = Millis(30000));
// The Unix path of a Windows path (through Wine); empty when not under Wine.
std::string UnixPath(const std::string& windows_path);

}  // namespace guidriver
