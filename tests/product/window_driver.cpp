// Window, process, registry and file helpers for the product's Wine tests.
#include "window_driver.h"

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdlib>

#include "platform/win/registry.h"
#include "platform/win/text.h"

namespace driver {
namespace {

using text::ToUtf8;
using text::ToWide;

// Both wait loops below look, then check the deadline, then sleep this long, so a wait can overrun
// its time-out by about one pause plus the time the look itself takes.
constexpr DWORD kPollMs = 50;

// Carries the criteria into the EnumWindows callback and the result back out. A non-null
// class_name makes FindTopLevel ignore caption, and process_id 0 accepts a window of any process.
struct Search {
  std::string caption;
  const char* class_name = nullptr;
  DWORD process_id = 0;
  HWND found = nullptr;
};

// The length comes from the call, not from a search for the terminator; a failed call returns 0
// and yields an empty string.
std::string ClassOf(HWND window) {
  wchar_t name[256] = {};
  int n = GetClassNameW(window, name, 256);
  return ToUtf8(name, n > 0 ? std::size_t(n) : 0);
}

// TRUE means keep enumerating and FALSE means stop, so the first match in enumeration order wins.
// Visibility and process are tested first because Text sends messages to the window and waits for
// its reply; with a process_id set, windows of other processes are never asked for their text.
BOOL CALLBACK FindTopLevel(HWND window, LPARAM param) {
  auto* s = reinterpret_cast<Search*>(param);
  if (!IsWindowVisible(window)) return TRUE;
  if (s->process_id && ProcessOf(window) != s->process_id) return TRUE;
  if (s->class_name) {
    if (ClassOf(window) != s->class_name) return TRUE;
  } else if (Text(window) != s->caption) {
    return TRUE;
  }
  s->found = window;
  return FALSE;
}

// Looks at least once, even with a time-out of 0. The tick counter wraps after about 49.7 days,
// but the unsigned subtraction still gives the elapsed time: a start of 0xFFFFFFF0 and a current
// value of 0x10 make 0x20, or 32 ms.
HWND WaitFor(Search search, DWORD timeout_ms) {
  DWORD start = GetTickCount();
  for (;;) {
    search.found = nullptr;
    EnumWindows(FindTopLevel, reinterpret_cast<LPARAM>(&search));
    if (search.found || GetTickCount() - start > timeout_ms) return search.found;
    Sleep(kPollMs);
  }
}

struct ButtonSearch {
  std::string label;
  HWND found = nullptr;
};

// The class is compared without regard to case, the label exactly. Each '&' is dropped from the
// caption first, so "&Yes" matches the label "Yes", while a label that itself contains '&' can
// never match.
BOOL CALLBACK FindButton(HWND window, LPARAM param) {
  auto* s = reinterpret_cast<ButtonSearch*>(param);
  if (lstrcmpiW(ToWide(ClassOf(window)).c_str(), L"Button") != 0) return TRUE;
  std::string text;
  for (char c : Text(window))
    if (c != '&') text += c;
  if (text != s->label) return TRUE;
  s->found = window;
  return FALSE;
}

}  // namespace

std::string FolderFromEnv(const char* variable) {
  const char* value = std::getenv(variable);
  if (!value || !*value) return {};
  std::string path = value;
  // Only a leading slash gets the drive: "/home/ci/out" becomes "Z:\home\ci\out", while "C:/out"
  // keeps its own drive and just has its slashes turned.
  if (path[0] == '/') path = "Z:" + path;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

std::string TempFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  // When the buffer is too small the call returns the size it needs, not a length, so anything
  // above MAX_PATH counts as failure and gives an empty string. The loop after this stops at three
  // characters, so "C:\Temp\" loses its last backslash but the root "C:\" keeps it.
  std::string folder = ToUtf8(buffer, n <= MAX_PATH ? n : 0);
  while (folder.size() > 3 && folder.back() == '\\') folder.pop_back();
  return folder;
}

std::string Join(const std::string& folder, const std::string& name) { return folder + "\\" + name; }

// Clearing the source's handle leaves exactly one owner; otherwise both destructors would close
// the same handle. The source keeps its id but tests as false.
Process::Process(Process&& other) noexcept : handle_(other.handle_), id_(other.id_) { other.handle_ = nullptr; }
Process& Process::operator=(Process&& other) noexcept {
  // Without this test, assigning an object to itself would close its handle and then clear it.
  if (this != &other) {
    if (handle_) CloseHandle(handle_);
    handle_ = other.handle_;
    id_ = other.id_;
    other.handle_ = nullptr;
  }
  return *this;
}
Process::~Process() {
  if (handle_) CloseHandle(handle_);
}

// An empty Process returns STILL_ACTIVE at once. The handle stays open afterwards, so a caller may
// wait again after a time-out. STILL_ACTIVE is the number 259, so a program that exits with 259
// cannot be told from one still running.
DWORD Process::Wait(DWORD timeout_ms) {
  if (!handle_ || WaitForSingleObject(handle_, timeout_ms) != WAIT_OBJECT_0) return STILL_ACTIVE;
  DWORD code = STILL_ACTIVE;
  GetExitCodeProcess(handle_, &code);
  return code;
}

Process Start(const std::string& program, const std::string& arguments, const std::string& folder, bool inherit) {
  std::wstring command = ToWide("\"" + program + "\"" + (arguments.empty() ? "" : " " + arguments));
  std::wstring wide_folder = ToWide(folder);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info = {};
  if (!CreateProcessW(ToWide(program).c_str(), &command[0], nullptr, nullptr, inherit, 0, nullptr,
                      folder.empty() ? nullptr : wide_folder.c_str(), &startup, &info))
    return {};
  CloseHandle(info.hThread);
  return Process(info.hProcess, info.dwProcessId);
}

Process Attach(DWORD process_id) {
  // Process::Wait needs both rights: SYNCHRONIZE to wait on the handle and
  // PROCESS_QUERY_INFORMATION to read the exit code.
  HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, process_id);
  return h ? Process(h, process_id) : Process();
}

std::string Text(HWND window) {
  // GetWindowText does not ask windows of other processes for their current
  // text; WM_GETTEXT does.
  LRESULT length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
  // WM_GETTEXTLENGTH leaves out the terminator but WM_GETTEXT counts it in the buffer size, hence
  // the extra character: for "OK" the length is 2, the buffer 3 and the copied count 2 again.
  std::wstring text(std::size_t(length > 0 ? length : 0) + 1, L'\0');
  LRESULT got = SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]));
  return ToUtf8(text.data(), got > 0 ? std::size_t(got) : 0);
}

DWORD ProcessOf(HWND window) {
  DWORD id = 0;
  GetWindowThreadProcessId(window, &id);
  return id;
}

HWND WaitForWindow(const std::string& caption, DWORD process_id, DWORD timeout_ms) {
  // class_name stays null, which makes FindTopLevel compare the whole caption exactly.
  Search s;
  s.caption = caption;
  s.process_id = process_id;
  return WaitFor(s, timeout_ms);
}

HWND WaitForClass(const char* class_name, DWORD process_id, DWORD timeout_ms) {
  // The class name is compared with regard to case here, unlike in FindButton.
  Search s;
  s.class_name = class_name;
  s.process_id = process_id;
  return WaitFor(s, timeout_ms);
}

// A window that is merely hidden counts as gone too. The state is tested before the deadline, so a
// window already closed gives true even with a time-out of 0.
bool WaitGone(HWND window, DWORD timeout_ms) {
  DWORD start = GetTickCount();
  while (IsWindow(window) && IsWindowVisible(window)) {
    if (GetTickCount() - start > timeout_ms) return false;
    Sleep(kPollMs);
  }
  return true;
}

std::string MessageText(HWND box) {
  HWND text = GetDlgItem(box, 0xFFFF);  // the message box's text control
  return text ? Text(text) : std::string();
}

bool Press(HWND box, const std::string& label) {
  ButtonSearch s;
  s.label = label;
  EnumChildWindows(box, FindButton, reinterpret_cast<LPARAM>(&s));
  if (!s.found) return false;
  // SendMessageW returns only after the button has handled the click, while the later WM_COMMAND
  // is posted and not waited for. Success is judged by the box disappearing, so a button that
  // leaves its box open costs both waits, about 13 seconds, and returns false.
  SendMessageW(s.found, BM_CLICK, 0, 0);
  if (WaitGone(box, 3000)) return true;
  // A box that is not the active window may ignore the simulated click.
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(s.found), BN_CLICKED), reinterpret_cast<LPARAM>(s.found));
  return WaitGone(box, 10000);
}

HWND Child(HWND parent, int id) { return GetDlgItem(parent, id); }

void Type(HWND edit, const std::string& text) {
  SendMessageW(edit, EM_SETSEL, 0, -1);
  // Backspace deletes the selection made above, so an empty text still clears the box.
  SendMessageW(edit, WM_CHAR, VK_BACK, 0);
  // Sends UTF-16 units, so a character outside the basic plane arrives as two messages, one for
  // each surrogate.
  for (wchar_t c : ToWide(text)) SendMessageW(edit, WM_CHAR, c, 0);
}

std::vector<std::string> ListItems(HWND list) {
  std::vector<std::string> items;
  // On failure the count is LB_ERR, which is -1, so the loop does not run and the list comes back
  // empty.
  LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    LRESULT length = SendMessageW(list, LB_GETTEXTLEN, i, 0);
    std::wstring wide(std::size_t(length > 0 ? length : 0) + 1, L'\0');
    LRESULT got = SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(&wide[0]));
    // An item that cannot be read is added as an empty string, so positions still match those in
    // the list box.
    items.push_back(ToUtf8(wide.data(), got > 0 ? std::size_t(got) : 0));
  }
  return items;
}

void SetString(HKEY root, const std::string& key, const std::string& name, const std::string& value) {
  registry::WriteString(root, key, name, value);
}

void SetDword(HKEY root, const std::string& key, const std::string& name, DWORD value) {
  registry::RawValue raw;
  raw.type = REG_DWORD;
  // Stores the bytes in memory order, which is little-endian on Windows: the value 1 becomes 01 00
  // 00 00.
  raw.data.assign(reinterpret_cast<const BYTE*>(&value), reinterpret_cast<const BYTE*>(&value) + sizeof(value));
  registry::WriteRaw(root, key, name, raw);
}

bool HasValue(HKEY root, const std::string& key, const std::string& name) {
  return registry::ReadRaw(root, key, name).has_value();
}

std::string GetString(HKEY root, const std::string& key, const std::string& name) {
  return registry::ReadString(root, key, name).text;
}

bool HasKey(HKEY root, const std::string& key) { return registry::KeyExists(root, key); }

void DeleteTree(HKEY root, const std::string& key) { registry::DeleteKey(root, key); }

bool FileExists(const std::string& path) {
  DWORD a = GetFileAttributesW(ToWide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool FolderExists(const std::string& path) {
  DWORD a = GetFileAttributesW(ToWide(path).c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so without the first
  // test a missing path would pass for a folder.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

void MakeFolders(const std::string& path) {
  // Starting at index 3 skips the root: "C:\a\b\c" creates "C:\a", then "C:\a\b", and the call
  // after the loop creates the last part. Errors are ignored because a parent that already exists
  // also makes the call fail.
  for (std::size_t at = path.find('\\', 3); at != std::string::npos; at = path.find('\\', at + 1))
    CreateDirectoryW(ToWide(path.substr(0, at)).c_str(), nullptr);
  CreateDirectoryW(ToWide(path).c_str(), nullptr);
}

// Replaces any existing content. A file that cannot be opened is skipped silently, so a test that
// depends on it has to check for itself.
void WriteFile(const std::string& path, const std::string& data) {
  HANDLE h =
      CreateFileW(ToWide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(h, data.data(), DWORD(data.size()), &written, nullptr);
  CloseHandle(h);
}

std::string ReadFile(const std::string& path) {
  // The share flags let the file be read while a program still has it open for writing. A missing
  // file and an empty one both give an empty string.
  HANDLE h = CreateFileW(ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  std::string data;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(h, buffer, sizeof(buffer), &got, nullptr) && got) data.append(buffer, got);
  CloseHandle(h);
  return data;
}

// FALSE lets the copy overwrite an existing target.
bool CopyTo(const std::string& from, const std::string& to) {
  return CopyFileW(ToWide(from).c_str(), ToWide(to).c_str(), FALSE) != 0;
}

void DeleteFile(const std::string& path) { DeleteFileW(ToWide(path).c_str()); }

std::vector<std::string> FilesIn(const std::string& folder, const std::string& pattern) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(ToWide(Join(folder, pattern)).c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(ToUtf8(found.cFileName));
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return names;
}

void RemoveTree(const std::string& folder) {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(ToWide(folder + "\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::string name = ToUtf8(found.cFileName);
      // Following ".." would climb into the parent and delete its contents. In a do-while loop,
      // continue still runs the FindNextFileW condition.
      if (name == "." || name == "..") continue;
      std::string path = Join(folder, name);
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveTree(path);
      else
        DeleteFileW(ToWide(path).c_str());
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  // Works only on an empty folder, so it comes after the contents and after the search handle is
  // closed. If something inside could not be deleted, the folder stays and no error is reported.
  RemoveDirectoryW(ToWide(folder).c_str());
}

// The calling thread must have initialised COM already; this function does not do it.
bool CreateShortcut(const std::string& target, const std::string& link_path) {
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link))))
    return false;
  link->SetPath(ToWide(target).c_str());
  link->SetDescription(L"KIV Quindex");
  IPersistFile* file = nullptr;
  bool saved = false;
  // IPersistFile is a second interface of the same object with its own reference, so file and link
  // are each released.
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    saved = SUCCEEDED(file->Save(ToWide(link_path).c_str(), TRUE));
    file->Release();
  }
  link->Release();
  return saved && FileExists(link_path);
}

}  // namespace driver
