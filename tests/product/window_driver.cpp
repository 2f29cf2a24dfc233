// Window, process, registry and file helpers for the product's Wine tests.
#include "window_driver.h"

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdlib>

namespace driver {
namespace {

constexpr DWORD kPollMs = 50;

struct Search {
  std::string caption;
  const char* class_name = nullptr;
  DWORD process_id = 0;
  HWND found = nullptr;
};

BOOL CALLBACK FindTopLevel(HWND window, LPARAM param) {
  auto* s = reinterpret_cast<Search*>(param);
  if (!IsWindowVisible(window)) return TRUE;
  if (s->process_id && ProcessOf(window) != s->process_id) return TRUE;
  if (s->class_name) {
    char name[256] = {};
    GetClassNameA(window, name, sizeof(name));
    if (lstrcmpA(name, s->class_name) != 0) return TRUE;
  } else if (Text(window) != s->caption) {
    return TRUE;
  }
  s->found = window;
  return FALSE;
}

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

BOOL CALLBACK FindButton(HWND window, LPARAM param) {
  auto* s = reinterpret_cast<ButtonSearch*>(param);
  char name[64] = {};
  GetClassNameA(window, name, sizeof(name));
  if (lstrcmpiA(name, "Button") != 0) return TRUE;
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
  if (path[0] == '/') path = "Z:" + path;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

std::string TempFolder() {
  char buffer[MAX_PATH + 1] = {};
  std::string folder(buffer, GetTempPathA(sizeof(buffer), buffer));
  while (folder.size() > 3 && folder.back() == '\\') folder.pop_back();
  return folder;
}

std::string Join(const std::string& folder, const std::string& name) { return folder + "\\" + name; }

Process::Process(Process&& other) noexcept : handle_(other.handle_), id_(other.id_) { other.handle_ = nullptr; }
Process& Process::operator=(Process&& other) noexcept {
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

DWORD Process::Wait(DWORD timeout_ms) {
  if (!handle_ || WaitForSingleObject(handle_, timeout_ms) != WAIT_OBJECT_0) return STILL_ACTIVE;
  DWORD code = STILL_ACTIVE;
  GetExitCodeProcess(handle_, &code);
  return code;
}

Process Start(const std::string& program, const std::string& arguments, const std::string& folder) {
  std::string command = "\"" + program + "\"" + (arguments.empty() ? "" : " " + arguments);
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info = {};
  if (!CreateProcessA(program.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &startup, &info))
    return {};
  CloseHandle(info.hThread);
  return Process(info.hProcess, info.dwProcessId);
}

Process Attach(DWORD process_id) {
  HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, process_id);
  return h ? Process(h, process_id) : Process();
}

std::string Text(HWND window) {
  // GetWindowText does not ask windows of other processes for their current
  // text; WM_GETTEXT does.
  LRESULT length = SendMessageA(window, WM_GETTEXTLENGTH, 0, 0);
  std::string text(std::size_t(length > 0 ? length : 0) + 1, '\0');
  LRESULT got = SendMessageA(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]));
  text.resize(got > 0 ? std::size_t(got) : 0);
  return text;
}

DWORD ProcessOf(HWND window) {
  DWORD id = 0;
  GetWindowThreadProcessId(window, &id);
  return id;
}

HWND WaitForWindow(const std::string& caption, DWORD process_id, DWORD timeout_ms) {
  Search s;
  s.caption = caption;
  s.process_id = process_id;
  return WaitFor(s, timeout_ms);
}

HWND WaitForClass(const char* class_name, DWORD process_id, DWORD timeout_ms) {
  Search s;
  s.class_name = class_name;
  s.process_id = process_id;
  return WaitFor(s, timeout_ms);
}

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
  SendMessageA(s.found, BM_CLICK, 0, 0);
  if (WaitGone(box, 3000)) return true;
  // A box that is not the active window may ignore the simulated click.
  PostMessageA(box, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(s.found), BN_CLICKED),
               reinterpret_cast<LPARAM>(s.found));
  return WaitGone(box, 10000);
}

HWND Child(HWND parent, int id) { return GetDlgItem(parent, id); }

void Type(HWND edit, const std::string& text) {
  SendMessageA(edit, EM_SETSEL, 0, -1);
  SendMessageA(edit, WM_CHAR, VK_BACK, 0);
  for (char c : text) SendMessageA(edit, WM_CHAR, static_cast<unsigned char>(c), 0);
}

std::vector<std::string> ListItems(HWND list) {
  std::vector<std::string> items;
  LRESULT count = SendMessageA(list, LB_GETCOUNT, 0, 0);
  // Wine hands LB_GETTEXT's text across processes in UTF-16 even when it
  // was asked for in ANSI, so ask in UTF-16 and convert here.
  for (LRESULT i = 0; i < count; ++i) {
    LRESULT length = SendMessageW(list, LB_GETTEXTLEN, i, 0);
    std::wstring wide(std::size_t(length > 0 ? length : 0) + 1, L'\0');
    LRESULT got = SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(&wide[0]));
    wide.resize(got > 0 ? std::size_t(got) : 0);
    std::string text(wide.size() * 2 + 1, '\0');
    int bytes = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), int(wide.size()), &text[0], int(text.size()), nullptr,
                                    nullptr);
    text.resize(bytes > 0 ? std::size_t(bytes) : 0);
    items.push_back(text);
  }
  return items;
}

void SetString(HKEY root, const std::string& key, const std::string& name, const std::string& value) {
  HKEY k = nullptr;
  if (RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS)
    return;
  RegSetValueExA(k, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), DWORD(value.size() + 1));
  RegCloseKey(k);
}

bool HasValue(HKEY root, const std::string& key, const std::string& name) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  bool found = RegQueryValueExA(k, name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  RegCloseKey(k);
  return found;
}

std::string GetString(HKEY root, const std::string& key, const std::string& name) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return {};
  char buffer[2048] = {};
  DWORD size = sizeof(buffer) - 1;
  LONG status = RegQueryValueExA(k, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(k);
  return status == ERROR_SUCCESS ? std::string(buffer) : std::string();
}

bool HasKey(HKEY root, const std::string& key) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

void DeleteTree(HKEY root, const std::string& key) {
  RegDeleteTreeA(root, key.c_str());
  RegDeleteKeyA(root, key.c_str());
}

bool FileExists(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool FolderExists(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

void WriteFile(const std::string& path, const std::string& data) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(h, data.data(), DWORD(data.size()), &written, nullptr);
  CloseHandle(h);
}

std::string ReadFile(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  std::string data;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(h, buffer, sizeof(buffer), &got, nullptr) && got) data.append(buffer, got);
  CloseHandle(h);
  return data;
}

void RemoveTree(const std::string& folder) {
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::string name = found.cFileName;
      if (name == "." || name == "..") continue;
      std::string path = Join(folder, name);
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveTree(path);
      else
        DeleteFileA(path.c_str());
    } while (FindNextFileA(find, &found));
    FindClose(find);
  }
  RemoveDirectoryA(folder.c_str());
}

bool CreateShortcut(const std::string& target, const std::string& link_path) {
  IShellLinkA* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                              reinterpret_cast<void**>(&link))))
    return false;
  link->SetPath(target.c_str());
  link->SetDescription("KIV Quindex");
  IPersistFile* file = nullptr;
  bool saved = false;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    wchar_t wide[MAX_PATH * 2] = {};
    MultiByteToWideChar(CP_ACP, 0, link_path.c_str(), -1, wide, MAX_PATH * 2);
    saved = SUCCEEDED(file->Save(wide, TRUE));
    file->Release();
  }
  link->Release();
  return saved && FileExists(link_path);
}

}  // namespace driver
