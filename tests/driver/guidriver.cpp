// Processes, windows, controls and the posted actions of the GUI driver.
#include "tests/driver/guidriver.h"

#include <algorithm>
#include <cctype>
#include <ostream>
#include <map>
#include <memory>
#include <utility>

#include "tests/driver/internal.h"

namespace guidriver {

// The first call only measures, the second fills. The length is passed explicitly, so embedded
// NULs are converted too and no terminator is added; empty or failing input gives an empty string.
std::wstring Wide(const std::string& utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring wide(size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), &wide[0], n);
  return wide;
}

std::string Utf8(const std::wstring& wide) {
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), &utf8[0], n, nullptr, nullptr);
  return utf8;
}

// Lets a failed comparison print readable values, such as "(10, 14) 60 x 16".
std::ostream& operator<<(std::ostream& os, const Rect& r) {
  return os << "(" << r.x << ", " << r.y << ") " << r.width << " x " << r.height;
}

std::ostream& operator<<(std::ostream& os, const Size& s) {
  return os << s.width << " x " << s.height;
}

namespace detail {

// The sizes are compared first because std::equal takes no end for b and would read past a shorter
// one. The casts matter as tolower is undefined for negative char values.
bool EqualNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Turns a caption into the text a user sees: a single '&' is dropped and "&&" becomes one '&', so
// "&Save && E&xit" gives "Save & Exit". An '&' at the very end is dropped as well.
std::string StripMnemonics(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '&') {
      if (i + 1 < s.size() && s[i + 1] == '&') out += '&', ++i;
      continue;
    }
    out += s[i];
  }
  return out;
}

// Reads the caption kept by the system without sending a message, so a window whose thread is
// blocked can't hold up the caller. Text beyond 4095 characters is cut off.
std::string StoredText(HWND window) {
  wchar_t buf[4096];
  int n = InternalGetWindowText(window, buf, 4096);
  if (n <= 0) return {};
  return Utf8(std::wstring(buf, n));
}

namespace {

// One message on its way. The helper thread fills `result` and then sets
// `answered`; whoever sees the event set may read `result`. The job is
// shared by the helper thread and the caller, which may give up first.
struct SendJob {
  HWND window;
  UINT msg;
  WPARAM wp;
  UINT ms;
  bool with_text;
  // Travels both ways: it holds the text to send, and the window's reply is written over it.
  std::wstring text;
  // Stays empty if the send failed or timed out, which keeps that apart from a genuine answer of
  // 0.
  std::optional<DWORD_PTR> result;
  // Manual-reset, so a successful wait doesn't clear it and Done() can be asked again later.
  HANDLE answered = CreateEventW(nullptr, TRUE, FALSE, nullptr);

  SendJob() = default;
  SendJob(const SendJob&) = delete;
  SendJob& operator=(const SendJob&) = delete;
  ~SendJob() {
    if (answered) CloseHandle(answered);
  }
  bool Done() const { return WaitForSingleObject(answered, 0) == WAIT_OBJECT_0; }
};

// Guards g_pending. It is held only while the map is looked at or changed, not while waiting for
// an answer.
SRWLOCK g_pending_lock = SRWLOCK_INIT;
std::map<DWORD, std::shared_ptr<SendJob>> g_pending;  // per thread: a message left unanswered

class PendingLock {
 public:
  PendingLock() { AcquireSRWLockExclusive(&g_pending_lock); }
  ~PendingLock() { ReleaseSRWLockExclusive(&g_pending_lock); }
  PendingLock(const PendingLock&) = delete;
  PendingLock& operator=(const PendingLock&) = delete;
};

// The helper thread; it owns the heap-held reference it is given.
DWORD WINAPI SendOnHelperThread(void* param) {
  // Frees the heap-held reference on return. Until then the job and its text buffer stay alive,
  // even when the caller has long given up.
  std::unique_ptr<std::shared_ptr<SendJob>> held(static_cast<std::shared_ptr<SendJob>*>(param));
  SendJob& job = **held;
  DWORD_PTR r = 0;
  LPARAM lp = job.with_text ? reinterpret_cast<LPARAM>(&job.text[0]) : 0;
  if (SendMessageTimeoutW(job.window, job.msg, job.wp, lp, SMTO_NORMAL, job.ms, &r)) job.result = r;
  // Set after `result` is written and also when the send failed, so that a waiting caller or a
  // later Done() learns that the helper has finished.
  SetEvent(job.answered);
  return 0;
}

}  // namespace

// Sends one message from a helper thread and waits at most about `ms` for it. Returns nothing if
// the window is gone, the thread doesn't answer, or an earlier message to that thread is still
// outstanding. If `text` is given, its content goes along as the message's lParam, and it is
// replaced by the buffer's content after a successful send.
std::optional<DWORD_PTR> Send(HWND window, UINT msg, WPARAM wp, UINT ms, std::string* text) {
  DWORD tid = GetWindowThreadProcessId(window, nullptr);
  if (!tid) return std::nullopt;
  {
    PendingLock hold;
    auto it = g_pending.find(tid);
    if (it != g_pending.end()) {
      // Giving up at once means a blocked program costs one timeout instead of one for each
      // message, and helper threads don't pile up. Once the old helper has finished, its entry is
      // dropped and sending resumes.
      if (!it->second->Done()) return std::nullopt;
      g_pending.erase(it);
    }
  }
  auto job = std::make_shared<SendJob>();
  if (!job->answered) return std::nullopt;
  job->window = window;
  job->msg = msg;
  job->wp = wp;
  job->ms = ms;
  job->with_text = text != nullptr;
  if (text) job->text = Wide(*text) + L'\0';
  // A thread takes only a raw pointer, so a shared reference is put on the heap for it. The helper
  // frees it; if no thread could be started, it must be deleted here.
  auto* held = new std::shared_ptr<SendJob>(job);
  HANDLE helper = CreateThread(nullptr, 0, SendOnHelperThread, held, 0, nullptr);
  if (!helper) {
    delete held;
    return std::nullopt;
  }
  CloseHandle(helper);  // it runs on by itself; the event says when it is done

  // On a timeout the job is filed under the target's thread, where the next Send to any window of
  // that thread will find it. Its text and result must not be touched here, as the helper may
  // still be writing them.
  if (WaitForSingleObject(job->answered, ms) != WAIT_OBJECT_0) {
    PendingLock hold;
    g_pending[tid] = job;
    return std::nullopt;
  }
  // Cuts at the first NUL, since the buffer can be longer than the reply. Reading "Ask" uses four
  // NULs from Text plus the one added above; the reply fills three and the rest is discarded.
  if (text && job->result) *text = Utf8(job->text.substr(0, job->text.find(L'\0')));
  return job->result;
}

Rect ToRect(const RECT& r) { return {r.left, r.top, r.right - r.left, r.bottom - r.top}; }

// Converts two screen corners to client coordinates of `to`, then derives width and height from
// the converted points.
Rect MapRect(const RECT& screen, HWND to) {
  POINT pts[2] = {{screen.left, screen.top}, {screen.right, screen.bottom}};
  MapWindowPoints(HWND_DESKTOP, to, pts, 2);
  return {pts[0].x, pts[0].y, pts[1].x - pts[0].x, pts[1].y - pts[0].y};
}

}  // namespace detail

using namespace detail;

// --- processes --------------------------------------------------------------

namespace {

// Quotes one argument so that the C runtime's splitting gives it back.
std::string QuoteArg(const std::string& arg) {
  // Backslashes alone need no quoting, so C:\Sample passes unchanged. An empty argument does need
  // it, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only before a quote: there each is doubled and one more escapes the
    // quote, so a\"b becomes a\\\"b. Before other characters they are copied as they are.
    if (c == '"') out.append(backslashes * 2 + 1, '\\');
    else out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

}  // namespace

// Starts the program with each part quoted separately and returns the owner of its process handle.
// An empty folder means the caller's current directory; failure to start throws.
Process Process::Start(const std::string& exe, const std::vector<std::string>& args,
                       const std::string& folder) {
  std::string cmd = QuoteArg(exe);
  for (const auto& a : args) cmd += " " + QuoteArg(a);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  std::wstring buf = Wide(cmd);
  std::wstring in = Wide(folder);
  // As when a user starts it: the new program may take the foreground.
  AllowSetForegroundWindow(ASFW_ANY);
  // CreateProcessW may write to the command line, so it gets the modifiable `buf`. With no
  // application name given, the program is taken from the first quoted part.
  if (!CreateProcessW(nullptr, &buf[0], nullptr, nullptr, FALSE, 0, nullptr, folder.empty() ? nullptr : in.c_str(),
                      &si, &pi)) {
    throw DriverError("cannot start " + cmd + ": error " + std::to_string(GetLastError()));
  }
  CloseHandle(pi.hThread);
  return Process(pi.hProcess, pi.dwProcessId);
}

// Empties the source so that just one object owns the handle; otherwise the moved-from destructor
// would end the process.
Process::Process(Process&& other) noexcept
    : process_(std::exchange(other.process_, nullptr)), pid_(std::exchange(other.pid_, 0)) {}

// Ends and releases the process held so far before taking over the other one. The self-check keeps
// an object from terminating its own process.
Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    if (Running()) Terminate();
    if (process_) CloseHandle(process_);
    process_ = std::exchange(other.process_, nullptr);
    pid_ = std::exchange(other.pid_, 0);
  }
  return *this;
}

// Owning a Process means ending it: a test that fails halfway leaves no program behind.
Process::~Process() {
  if (!process_) return;
  if (Running()) Terminate();
  CloseHandle(process_);
}

bool Process::Running() const {
  return process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

// Empty if there is no process or it is still running at the timeout. The code is read only after
// the wait succeeded, since a running process reports a placeholder instead of a real one.
std::optional<DWORD> Process::WaitExit(Millis timeout) const {
  if (!process_) return std::nullopt;
  if (WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0)
    return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  return code;
}

// TerminateProcess only begins the termination, so up to 5 seconds are spent waiting for the
// process to be really gone.
void Process::Terminate(UINT code) {
  if (!Running()) return;
  TerminateProcess(process_, code);
  WaitForSingleObject(process_, 5000);
}

// --- windows ----------------------------------------------------------------

std::string ClassName(HWND window) {
  char buf[256] = {};
  GetClassNameA(window, buf, sizeof buf);
  return buf;
}

DWORD ProcessOf(HWND window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  return pid;
}

// Asks the window itself, first for the length and then for the text, with room for the
// terminator. If either message goes unanswered, the stored caption is used, which may differ from
// what a control such as an edit would report.
std::string Text(HWND window) {
  std::optional<DWORD_PTR> len = Send(window, WM_GETTEXTLENGTH, 0, kSendMs);
  if (!len) return StoredText(window);
  std::string s(*len + 1, '\0');
  if (!Send(window, WM_GETTEXT, *len + 1, kSendMs, &s)) return StoredText(window);
  return s;
}

Size ClientSize(HWND window) {
  RECT r = {};
  GetClientRect(window, &r);
  return {r.right - r.left, r.bottom - r.top};
}

Rect ScreenRect(HWND window) {
  RECT r = {};
  GetWindowRect(window, &r);
  return ToRect(r);
}

namespace {

// Carries the criteria and the result list through the single LPARAM that EnumWindows passes on.
struct EnumState {
  const WindowMatch* match;
  std::vector<HWND>* found;
};

// Adds a window only if it passes each criterion given; an empty string or a zero pid leaves that
// one out. Class ignores case, caption must match exactly. It returns TRUE even after a match, so
// the enumeration goes on to collect the others.
BOOL CALLBACK CollectTop(HWND w, LPARAM lp) {
  auto* s = reinterpret_cast<EnumState*>(lp);
  const WindowMatch& m = *s->match;
  if (m.visible && !IsWindowVisible(w)) return TRUE;
  if (m.pid && ProcessOf(w) != m.pid) return TRUE;
  if (!m.cls.empty() && !EqualNoCase(ClassName(w), m.cls)) return TRUE;
  // StoredText rather than Text, so that searching past a blocked program's windows doesn't wait
  // for them.
  if (!m.caption.empty() && StoredText(w) != m.caption) return TRUE;
  s->found->push_back(w);
  return TRUE;
}

std::string MatchText(const WindowMatch& m) {
  std::string d;
  if (!m.caption.empty()) d += " caption \"" + m.caption + "\"";
  if (!m.cls.empty()) d += " class \"" + m.cls + "\"";
  if (m.pid) d += " of process " + std::to_string(m.pid);
  return d.empty() ? " (any)" : d;
}

}  // namespace

std::vector<HWND> TopWindows(const WindowMatch& match) {
  std::vector<HWND> found;
  EnumState s{&match, &found};
  EnumWindows(CollectTop, reinterpret_cast<LPARAM>(&s));
  return found;
}

HWND FindTopWindow(const WindowMatch& match) {
  auto all = TopWindows(match);
  return all.empty() ? nullptr : all.front();
}

HWND WaitTopWindow(const WindowMatch& match, Millis timeout) {
  HWND w = nullptr;
  // The predicate leaves the handle it found in `w`, which saves a second search that might come
  // out differently.
  if (!PollUntil([&] { return (w = FindTopWindow(match)) != nullptr; }, timeout))
    throw DriverError("no window with" + MatchText(match) + " within " +
                      std::to_string(timeout.count()) + " ms");
  return w;
}

// Hidden counts as gone, not just destroyed.
bool WaitWindowGone(HWND window, Millis timeout) {
  return PollUntil([&] { return !IsWindow(window) || !IsWindowVisible(window); }, timeout);
}

// --- controls ---------------------------------------------------------------

namespace {

// Push buttons and group boxes share the class "Button" with check boxes and radio buttons, so the
// type bits of the style must decide.
bool IsCheckable(const std::string& cls, DWORD style) {
  if (!EqualNoCase(cls, "Button")) return false;
  switch (style & BS_TYPEMASK) {
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case BS_3STATE:
    case BS_AUTO3STATE:
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON:
      return true;
    default:
      return false;
  }
}

// Adds each child before its own children, and siblings in the order Windows keeps them. The depth
// has to be set before recursing, while out.back() is still this child.
void Walk(HWND parent, HWND top, int depth, std::vector<Control>& out) {
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    out.push_back(Describe(c, top));
    out.back().depth = depth;
    Walk(c, top, depth + 1, out);
  }
}

}  // namespace

Control Describe(HWND control, HWND window) {
  Control c;
  c.hwnd = control;
  c.parent = GetAncestor(control, GA_PARENT);
  c.depth = 1;
  // Climbs until it meets `window`: a direct child stays at 1, a control inside a group box gets
  // 2.
  for (HWND p = c.parent; p && p != window; p = GetAncestor(p, GA_PARENT)) ++c.depth;
  c.id = GetDlgCtrlID(control);
  c.cls = ClassName(control);
  c.text = Text(control);
  RECT r = {};
  GetWindowRect(control, &r);
  c.screen = ToRect(r);
  // The same screen rectangle mapped twice. A control at (10, 24) in a box that lies at (10, 40)
  // has `rect` at (10, 24) and `in_window` at (20, 64).
  c.rect = MapRect(r, c.parent);
  c.in_window = MapRect(r, window);
  c.style = static_cast<DWORD>(GetWindowLongA(control, GWL_STYLE));
  c.exstyle = static_cast<DWORD>(GetWindowLongA(control, GWL_EXSTYLE));
  c.visible = IsWindowVisible(control) != FALSE;
  // The control's own style bit only; a disabled parent doesn't show here, whereas IsWindowVisible
  // above does take hidden parents into account.
  c.enabled = (c.style & WS_DISABLED) == 0;
  c.tabstop = (c.style & WS_TABSTOP) != 0;
  if (IsCheckable(c.cls, c.style)) {
    // Without an answer, `check` keeps its default, as it does for controls that aren't checkable.
    if (auto state = Send(control, BM_GETCHECK, 0, kSendMs)) c.check = static_cast<int>(*state);
  }
  return c;
}

std::vector<Control> Controls(HWND window) {
  std::vector<Control> out;
  Walk(window, window, 1, out);
  return out;
}

namespace {

// Descendants in Controls() order, without reading more than is needed.
template <typename Pred>
HWND FindDescendant(HWND parent, Pred& pred) {
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    if (pred(c)) return c;
    if (HWND d = FindDescendant(c, pred)) return d;
  }
  return nullptr;
}

// An exact match works even for text that contains '&'; otherwise mnemonics are removed from both
// sides, so "Remember" finds "&Remember". Case counts.
bool CaptionMatches(const std::string& text, const std::string& caption) {
  return text == caption || StripMnemonics(text) == StripMnemonics(caption);
}

}  // namespace

HWND FindControl(HWND window, const std::string& caption) {
  auto pred = [&](HWND c) { return CaptionMatches(Text(c), caption); };
  return FindDescendant(window, pred);
}

HWND FindControlByClass(HWND window, const std::string& cls, int index) {
  // The && lets the index drop only on a class match. For "Button" and index 1, the first button
  // lowers it to 0 and the second one matches.
  auto pred = [&](HWND c) { return EqualNoCase(ClassName(c), cls) && index-- == 0; };
  return FindDescendant(window, pred);
}

HWND FindControlById(HWND window, int id) {
  auto pred = [&](HWND c) { return GetDlgCtrlID(c) == id; };
  return FindDescendant(window, pred);
}

HWND WaitControl(HWND window, const std::string& caption, Millis timeout) {
  HWND c = nullptr;
  if (!PollUntil([&] { return (c = FindControl(window, caption)) != nullptr; }, timeout))
    throw DriverError("no control \"" + caption + "\" in window \"" + StoredText(window) + "\"");
  return c;
}

// --- focus and tab order ----------------------------------------------------

namespace {

// Reads the focus state of the window's thread from outside. The size must be filled in before the
// call, which fails without it.
bool ThreadInfo(HWND window, GUITHREADINFO& info) {
  DWORD tid = GetWindowThreadProcessId(window, nullptr);
  info = {};
  info.cbSize = sizeof info;
  return tid && GetGUIThreadInfo(tid, &info);
}

}  // namespace

HWND Focus(HWND window) {
  GUITHREADINFO info;
  return ThreadInfo(window, info) ? info.hwndFocus : nullptr;
}

HWND ActiveWindow(HWND window) {
  GUITHREADINFO info;
  return ThreadInfo(window, info) ? info.hwndActive : nullptr;
}

// Finds the order by really pressing Tab and watching the focus until it returns to where it
// began. `step` limits the wait for each move. Throws if nothing has the focus at the start.
std::vector<HWND> TabOrder(HWND window, Millis step) {
  HWND start = Focus(window);
  if (!start) throw DriverError("nothing has the focus in \"" + StoredText(window) + "\"");
  std::vector<HWND> order{start};
  for (int i = 0; i < 256; ++i) {
    HWND before = order.back();
    PressKey(window, VK_TAB);
    HWND now = nullptr;
    // An empty focus is not accepted as a move, as it can occur briefly while the focus passes
    // from one control to the next.
    if (!PollUntil([&] { return (now = Focus(window)) != before && now; }, step)) {
      if (order.size() == 1) return order;  // a single tab stop: Tab keeps the focus
      throw DriverError("Tab did not move the focus from \"" + StoredText(before) + "\"");
    }
    if (now == start) return order;
    // Meeting a control already listed other than the start means a loop that leaves the start
    // out, which would otherwise run to the limit.
    if (std::find(order.begin(), order.end(), now) != order.end())
      throw DriverError("Tab order cycles without coming back to \"" + StoredText(start) + "\"");
    order.push_back(now);
  }
  throw DriverError("Tab order does not close");
}

// Asks the dialog manager for each next tab stop without pressing keys, so the focus stays put. It
// ends when the first item comes round again; the limit of 256 stops a cycle that never includes
// it.
std::vector<HWND> DialogTabOrder(HWND window) {
  std::vector<HWND> order;
  HWND first = GetNextDlgTabItem(window, nullptr, FALSE);
  for (HWND c = first; c && order.size() < 256; c = GetNextDlgTabItem(window, c, FALSE)) {
    if (!order.empty() && c == first) break;
    order.push_back(c);
  }
  return order;
}

// --- actions ----------------------------------------------------------------

void Click(HWND control) {
  if (!IsWindow(control)) throw DriverError("Click: no such window");
  if (EqualNoCase(ClassName(control), "Button")) {
    PostMessageA(control, BM_CLICK, 0, 0);
    return;
  }
  Size s = ClientSize(control);
  // The middle of the client area, in the client coordinates that mouse messages use.
  LPARAM at = MAKELPARAM(s.width / 2, s.height / 2);
  PostMessageA(control, WM_LBUTTONDOWN, MK_LBUTTON, at);
  PostMessageA(control, WM_LBUTTONUP, 0, at);
}

void ClickButton(HWND window, const std::string& caption) {
  HWND b = FindControl(window, caption);
  if (!b) throw DriverError("no button \"" + caption + "\" in \"" + StoredText(window) + "\"");
  Click(b);
}

// Posts to the focused control, as the keyboard would, or to `window` if nothing has the focus.
void PressKey(HWND window, UINT vk) {
  HWND target = Focus(window);
  if (!target) target = window;
  // The low word of lParam is the repeat count and the scan code starts at bit 16. Tab, scan code
  // 0x0F, gives 0x000F0001; key up also sets bits 30 and 31 for "was down" and "being released",
  // giving 0xC00F0001.
  LPARAM scan = static_cast<LPARAM>(MapVirtualKeyA(vk, MAPVK_VK_TO_VSC)) << 16;
  PostMessageA(target, WM_KEYDOWN, vk, 1 | scan);
  PostMessageA(target, WM_KEYUP, vk, 1 | scan | (1L << 30) | static_cast<LPARAM>(1UL << 31));
}

void SetText(HWND control, const std::string& text) {
  // Send writes the buffer back into the string it is given, so the caller's constant text is
  // copied first.
  std::string copy = text;
  if (!Send(control, WM_SETTEXT, 0, 2000, &copy)) throw DriverError("WM_SETTEXT was not answered");
}

// Only asks the window to close and returns at once; WaitWindowGone or WaitExit tells when it has
// happened.
void Close(HWND window) { PostMessageA(window, WM_CLOSE, 0, 0); }

}  // namespace guidriver
