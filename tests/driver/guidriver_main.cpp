// guidriver.exe: the GUI driver's library from the command line, for scripts
// and for looking at windows by hand. Run with no arguments for the usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/driver/guidriver.h"

using namespace guidriver;

namespace {

// Printed to stderr by main, with exit status 2, both for an empty command line and for each
// std::invalid_argument thrown by Run, so a new command needs a branch there and a line here.
const char kUsage[] =
    "usage: guidriver [--timeout MS] [--pid PID] COMMAND ...\n"
    "  windows                       list the visible top-level windows\n"
    "  wait-window CAPTION           wait for a window; print its handle\n"
    "  controls CAPTION              one line per control: class, text, rect, flags\n"
    "  focus CAPTION                 the focused control\n"
    "  tab-order CAPTION             the controls Tab visits, from the focused one\n"
    "  click CAPTION BUTTON          click a button (\"OK\" also finds \"&OK\")\n"
    "  set-text CAPTION ID TEXT      set the text of the control with that id\n"
    "  close CAPTION                 ask the window to close\n"
    "  msgbox-text                   wait for a message box; print it\n"
    "  msgbox-press BUTTON           wait for a message box; press one of its buttons\n"
    "  cursor [CAPTION]              the pointer's shape (over the window, if named)\n"
    "  screenshot OUT.png [CAPTION]  a PNG of the display or of one window\n"
    "CAPTION is a top-level window's exact caption. --pid limits every search to\n"
    "one process. Exit status: 0 done, 1 failed or timed out, 2 bad usage.\n";

// Bounds the waits for a window or message box. The tab-order steps and the screenshot script keep
// the library's own default limits.
Millis g_timeout = kTimeout;
// Zero matches windows of any process.
DWORD g_pid = 0;

// Escapes line breaks, quotes and backslashes so that a multi-line text still prints as one line:
// C:\Sample comes out as "C:\\Sample". Other bytes, UTF-8 included, pass through unchanged.
std::string Quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '"' || c == '\\') out += std::string("\\") + c;
    else out += c;
  }
  return out + "\"";
}

// Four ints of at most 11 characters plus three separators need 48 bytes with the terminator, so
// the buffer suffices.
std::string RectText(const Rect& r) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d,%d %dx%d", r.x, r.y, r.width, r.height);
  return buf;
}

// Waits until a visible window has exactly this caption; on timeout the DriverError ends the
// program with status 1.
HWND Window(const std::string& caption) { return WaitTopWindow({caption, "", g_pid}, g_timeout); }

std::string Describe(HWND w) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%p", static_cast<void*>(w));
  return std::string(buf) + " " + ClassName(w) + " " + Quoted(Text(w));
}

// Expects at least the command name in `a`; main checks that before calling.
int Run(const std::vector<std::string>& a) {
  const std::string& cmd = a[0];
  // Counts the arguments after the command name. Each branch calls it before indexing `a`, since
  // a[1] and beyond may not exist.
  auto need = [&](size_t n) {
    if (a.size() != n + 1) throw std::invalid_argument(cmd);
  };
  // Takes one snapshot without waiting, so an empty list still exits 0.
  if (cmd == "windows") {
    need(0);
    for (HWND w : TopWindows({"", "", g_pid})) {
      std::printf("%s pid %lu %s\n", Describe(w).c_str(), ProcessOf(w), RectText(ScreenRect(w)).c_str());
    }
  } else if (cmd == "wait-window") {
    need(1);
    HWND w = Window(a[1]);
    Size s = ClientSize(w);
    std::printf("%s pid %lu client %dx%d\n", Describe(w).c_str(), ProcessOf(w), s.width, s.height);
  } else if (cmd == "controls") {
    need(1);
    for (const Control& c : Controls(Window(a[1]))) {
      std::string flags = c.visible ? "visible" : "hidden";
      if (!c.enabled) flags += " disabled";
      if (c.tabstop) flags += " tabstop";
      // A check of -1 marks a control that is neither check box nor radio button, and adds no
      // flag.
      if (c.check >= 0) flags += c.check == BST_CHECKED ? " checked" : c.check == BST_UNCHECKED ? " unchecked" : " indeterminate";
      char head[128];
      // Pads an empty string to indent by nesting: depth 1 gives no spaces, depth 3 gives four.
      std::snprintf(head, sizeof head, "%*s%s id %d", (c.depth - 1) * 2, "", c.cls.c_str(), c.id);
      std::printf("%s %s at %s (window %s, screen %s) style %08lx ex %08lx %s\n", head, Quoted(c.text).c_str(),
                  RectText(c.rect).c_str(), RectText(c.in_window).c_str(), RectText(c.screen).c_str(), c.style,
                  c.exstyle, flags.c_str());
    }
  } else if (cmd == "focus") {
    need(1);
    HWND f = Focus(Window(a[1]));
    // The comma expression prints the line and then returns 1, so a script can tell that nothing
    // has the focus.
    if (!f) return std::puts("(none)"), 1;
    std::puts(Describe(f).c_str());
  } else if (cmd == "tab-order") {
    need(1);
    // Presses Tab in the live target, so its focus really moves until it comes back to the
    // starting control.
    for (HWND c : TabOrder(Window(a[1]))) std::puts(Describe(c).c_str());
  } else if (cmd == "click") {
    need(2);
    // The click is posted: status 0 means it was sent, not that the program has acted on it.
    ClickButton(Window(a[1]), a[2]);
  } else if (cmd == "set-text") {
    need(3);
    HWND c = FindControlById(Window(a[1]), std::atoi(a[2].c_str()));
    if (!c) throw DriverError("no control with id " + a[2]);
    SetText(c, a[3]);
  } else if (cmd == "close") {
    need(1);
    Close(Window(a[1]));
  } else if (cmd == "msgbox-text") {
    need(0);
    MsgBox m = WaitMsgBox(g_pid, g_timeout);
    std::printf("caption %s\ntext %s\nicon %s\n", Quoted(m.caption).c_str(), Quoted(m.text).c_str(),
                IconName(m.icon));
    for (const auto& b : m.buttons) std::printf("button %s\n", Quoted(b).c_str());
  } else if (cmd == "msgbox-press") {
    need(1);
    // The box is read in full, icon included, before the press, which can add up to a second while
    // the icon is being recognised.
    ClickButton(WaitMsgBox(g_pid, g_timeout).hwnd, a[1]);
  } else if (cmd == "cursor") {
    // The caption is optional, so need(), which demands an exact count, does not fit; size 2 means
    // a caption was given.
    if (a.size() > 2) throw std::invalid_argument(cmd);
    std::puts(CursorName(CurrentCursor(a.size() == 2 ? Window(a[1]) : nullptr)));
  } else if (cmd == "screenshot") {
    if (a.size() < 2 || a.size() > 3) throw std::invalid_argument(cmd);
    std::optional<Rect> area;
    // Without a caption the area stays empty and the whole display is captured.
    if (a.size() == 3) area = ScreenRect(Window(a[2]));
    Screenshot(a[1], area);
  } else {
    throw std::invalid_argument(cmd);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Options count only before the command, and a repeated one overrides the earlier value. A lone
  // "--pid" without a value stays in the list and reaches Run as an unknown command, giving the
  // usage text.
  while (args.size() >= 2 && (args[0] == "--timeout" || args[0] == "--pid")) {
    // Base 0 lets the pid be written in decimal or hex: 500 and 0x1F4 are the same process.
    if (args[0] == "--timeout") g_timeout = Millis(std::atol(args[1].c_str()));
    else g_pid = static_cast<DWORD>(std::strtoul(args[1].c_str(), nullptr, 0));
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // The invalid_argument handler must stay first: that type is also a std::exception, and the
  // general handler would turn bad usage into status 1.
  try {
    return Run(args);
  } catch (const std::invalid_argument&) {
    std::fputs(kUsage, stderr);
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "guidriver: %s\n", e.what());
    return 1;
  }
}
