// What the driver asks of the Unix side: screenshots of the X display and the
// X cursor image. Wine starts a Unix program when CreateProcess is given its
// Unix path, but hands back no process handle, so the program runs inside a
// small shell script that writes its exit status to a file, which is polled.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/driver/guidriver.h"
#include "tests/driver/internal.h"

namespace guidriver {

using namespace detail;

namespace {

std::string TempFolder() {
  wchar_t buf[MAX_PATH + 1] = {};
  DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  if (n == 0 || n > MAX_PATH) throw DriverError("no temporary folder");
  return Utf8(buf);
}

// A fresh name in the temporary folder for this process's helper files.
std::string TempName(const std::string& suffix) {
  static LONG counter = 0;
  return TempFolder() + "kqdrv-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(InterlockedIncrement(&counter)) + suffix;
}

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string EnvVar(const char* name) {
  char buf[4096];
  DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
  return n && n < sizeof buf ? std::string(buf, n) : std::string();
}

// A Unix path to one of the project's files: KQ_SOURCE names the source tree.
std::string SourceFile(const char* override_var, const std::string& relative) {
  std::string path = EnvVar(override_var);
  if (!path.empty()) return path;
  std::string root = EnvVar("KQ_SOURCE");
  if (root.empty()) throw DriverError(std::string("neither ") + override_var + " nor KQ_SOURCE is set");
  return root + "/" + relative;
}

}  // namespace

std::string UnixPath(const std::string& windows_path) {
  using ToUnix = char*(CDECL*)(const WCHAR*);
  static auto to_unix = reinterpret_cast<ToUnix>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32"), "wine_get_unix_file_name")));
  if (!to_unix) return {};
  char* unix_path = to_unix(Wide(windows_path).c_str());
  if (!unix_path) return {};
  std::string result = unix_path;
  HeapFree(GetProcessHeap(), 0, unix_path);
  return result;
}

int RunUnix(const std::vector<std::string>& argv, Millis timeout) {
  if (argv.empty()) throw DriverError("RunUnix: no program");
  const std::string script = TempName(".sh"), status = TempName(".status");
  const std::string unix_script = UnixPath(script), unix_status = UnixPath(status);
  if (unix_script.empty()) throw DriverError("RunUnix: not running under Wine");

  // The program is bounded by timeout(1) as well, so it ends on its own even
  // when this side stops waiting.
  long long seconds = (timeout.count() + 999) / 1000;
  std::string body = "timeout -k 2 " + std::to_string(seconds);
  for (const auto& a : argv) body += " " + ShellQuote(a);
  body += " </dev/null\necho $? >" + ShellQuote(unix_status + ".tmp") + " && mv " +
          ShellQuote(unix_status + ".tmp") + " " + ShellQuote(unix_status) + "\n";
  {
    std::ofstream out(script, std::ios::binary);
    out << body;
    if (!out) throw DriverError("RunUnix: cannot write " + script);
  }

  std::string cmd = "/bin/sh " + unix_script;
  std::vector<char> buf(cmd.begin(), cmd.end());
  buf.push_back('\0');
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(nullptr, buf.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &si, &pi)) {
    DeleteFileA(script.c_str());
    throw DriverError("cannot start /bin/sh: error " + std::to_string(GetLastError()));
  }
  if (pi.hProcess) CloseHandle(pi.hProcess);
  if (pi.hThread) CloseHandle(pi.hThread);

  bool done = PollUntil([&] { return GetFileAttributesA(status.c_str()) != INVALID_FILE_ATTRIBUTES; },
                        timeout + Millis(5000));
  std::string text = done ? ReadFile(status) : std::string();
  DeleteFileA(script.c_str());
  DeleteFileA(status.c_str());
  if (!done) throw DriverError("Unix program " + argv[0] + " did not finish in time");
  return std::atoi(text.c_str());
}

void Screenshot(const std::string& png_path, const std::optional<Rect>& area, Millis timeout) {
  std::string out = UnixPath(png_path);
  if (out.empty()) throw DriverError("Screenshot: no Unix path for " + png_path);
  std::vector<std::string> argv = {"/bin/bash", SourceFile("KQ_SCREENSHOT", "scripts/screenshot.sh"), out};
  if (area) {
    for (int v : {area->x, area->y, area->width, area->height}) argv.push_back(std::to_string(v));
  }
  int status = RunUnix(argv, timeout);
  if (status != 0) throw DriverError("screenshot.sh failed with status " + std::to_string(status));
  if (GetFileAttributesA(png_path.c_str()) == INVALID_FILE_ATTRIBUTES)
    throw DriverError("screenshot.sh wrote no " + png_path);
}

// --- cursor -----------------------------------------------------------------

const char* CursorName(CursorShape shape) {
  switch (shape) {
    case CursorShape::Hidden: return "hidden";
    case CursorShape::Arrow: return "arrow";
    case CursorShape::Wait: return "wait";
    case CursorShape::Other: break;
  }
  return "other";
}

void PointAt(HWND window) {
  RECT r = {};
  GetClientRect(window, &r);
  POINT mid = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  ClientToScreen(window, &mid);
  SetCursorPos(mid.x, mid.y);
}

namespace {

// The X cursor as xcursor.py names it: "arrow", "wait", "none" or "other".
std::string XCursorName() {
  const std::string out = TempName(".cursor");
  int status = RunUnix({"/usr/bin/python3", SourceFile("KQ_XCURSOR", "tests/driver/xcursor.py"), UnixPath(out)},
                       Millis(20000));
  std::string name = ReadFile(out);
  DeleteFileA(out.c_str());
  if (status != 0) throw DriverError("xcursor.py failed with status " + std::to_string(status));
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
  return name;
}

}  // namespace

CursorShape CurrentCursor(HWND over) {
  if (over) {
    PointAt(over);
    // The target answers the move with WM_SETCURSOR; give it the time to.
    Send(over, WM_NULL, 0, kSendMs);
    Sleep(100);
  }
  CURSORINFO info = {};
  info.cbSize = sizeof info;
  if (!GetCursorInfo(&info)) throw DriverError("GetCursorInfo failed");
  if (!(info.flags & CURSOR_SHOWING) || !info.hCursor) return CursorShape::Hidden;
  if (info.hCursor == LoadCursorA(nullptr, IDC_ARROW)) return CursorShape::Arrow;
  if (info.hCursor == LoadCursorA(nullptr, IDC_WAIT)) return CursorShape::Wait;
  if (UnixPath("C:\\").empty()) return CursorShape::Other;  // Windows: not a system cursor
  std::string name = XCursorName();
  if (name == "arrow") return CursorShape::Arrow;
  if (name == "wait") return CursorShape::Wait;
  if (name == "none") return CursorShape::Hidden;
  return CursorShape::Other;
}

}  // namespace guidriver
