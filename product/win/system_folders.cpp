// The system's folders and canonical paths for the folder rule
// (system_folders.h).
#include "product/win/system_folders.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <map>

#include "platform/files.h"
#include "platform/threads.h"
#include "platform/win/registry.h"
#include "platform/win/text.h"
#include "product/install_record.h"

namespace kiv {
namespace {

using text::ToUtf8;
using text::ToWide;

bool IsAbsolute(const std::string& path) {
  bool drive = path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
  bool share = path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/');
  return drive || share;
}

// The long form of an existing path; "" when it does not exist.
std::string LongPath(const std::string& path) {
  std::wstring wide = ToWide(path);
  std::wstring longer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetLongPathNameW(wide.c_str(), &longer[0], DWORD(longer.size()));
    if (n == 0) return {};
    if (n < longer.size()) return ToUtf8(longer.data(), n);
    longer.resize(n);
  }
}

// Long names, one part at a time, remembered: the system's folders share
// most of their parts ("C:\Users\name\AppData\..."), and each part looked
// up costs a folder search. A part is looked up as GetLongPathNameW does,
// by FindFirstFileW of the path so far; a part with a wildcard in it is no
// name that exists.
class LongNames {
 public:
  // Full and canonical in, canonical out: as much of the path as exists in
  // its long form, the rest as given.
  std::string Of(const std::string& full) {
    bool drive = full.size() >= 3 && full[1] == ':' && full[2] == '\\';
    if (!drive) return WalkUp(full);  // shares and device paths: the system's own walk
    std::string out = full.substr(0, 3);
    std::size_t start = 3;
    while (start < full.size()) {
      std::size_t end = std::min(full.find('\\', start), full.size());
      std::string part = full.substr(start, end - start);
      std::string name = Part(out, part);
      if (name.empty()) return CanonicalPath(JoinPath(out, full.substr(start)));
      out = JoinPath(out, name);
      start = end + 1;
    }
    return CanonicalPath(out);
  }

 private:
  // The long name of PART in the existing folder FOLDER; "" when there is none.
  std::string Part(const std::string& folder, const std::string& part) {
    std::string path = JoinPath(folder, part);
    auto [known, added] = names_.try_emplace(files::FoldName(path));
    if (!added) return known->second;
    if (part.find_first_of("*?<>\"") != std::string::npos) return {};
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(ToWide(path).c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return {};
    FindClose(search);
    return known->second = ToUtf8(found.cFileName);
  }

  // The nearest part that exists gets its long names; the rest, not there
  // yet, stays as given.
  static std::string WalkUp(const std::string& full) {
    std::string head = full, rest;
    for (;;) {
      std::string longer = LongPath(head);
      if (!longer.empty()) return CanonicalPath(rest.empty() ? longer : JoinPath(longer, rest));
      std::size_t slash = head.rfind('\\');
      if (IsRootFolder(head) || slash == std::string::npos || slash + 1 >= head.size()) return full;
      std::string name = head.substr(slash + 1);
      rest = rest.empty() ? name : JoinPath(name, rest);
      head = CanonicalPath(head.substr(0, slash + 1));
    }
  }

  std::map<std::string, std::string> names_;  // FoldName of a path: its last part's long name, "" for none
};

std::string CanonicalIn(LongNames& names, const std::string& path) {
  std::string clean = CanonicalPath(path);
  if (!IsAbsolute(clean)) return clean;
  std::string full = files::FullPath(clean);
  if (full.empty()) return clean;
  return names.Of(CanonicalPath(full));
}

}  // namespace

std::string WindowsCanonicalPath(const std::string& path) {
  LongNames names;
  return CanonicalIn(names, path);
}

std::string WindowsFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  UINT n = GetWindowsDirectoryW(buffer, MAX_PATH + 1);
  return n > 0 && n <= MAX_PATH ? ToUtf8(buffer, n) : std::string();
}

std::string SystemFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  UINT n = GetSystemDirectoryW(buffer, MAX_PATH + 1);
  return n > 0 && n <= MAX_PATH ? ToUtf8(buffer, n) : std::string();
}

namespace {

// What KeepShellFolders read.
struct KeptShellFolder {
  const char* name;
  std::string folder;
};
KeptShellFolder g_kept_shell_folders[] = {{kStartMenuFolder, {}}, {kDesktopFolder, {}}};
bool g_shell_folders_kept = false;

std::string ShellFolderValue(const std::string& name) {
  if (g_shell_folders_kept)
    for (const KeptShellFolder& kept : g_kept_shell_folders)
      if (name == kept.name) return kept.folder;
  return registry::ReadString(HKEY_CURRENT_USER, kShellFoldersKey, name).text;
}

SystemFolders Gather() {
  SystemFolders system;
  std::vector<std::string>& folders = system.folders;
  LongNames names;
  auto add = [&folders, &names](const std::string& folder) {
    if (!folder.empty()) folders.push_back(CanonicalIn(names, folder));
  };
  // What the setup program itself reads for the program-files folder and
  // the shortcuts' folders, first: the shell rewrites the latter below.
  add(registry::ReadString(HKEY_LOCAL_MACHINE, kCurrentVersionKey, kProgramFilesValue).text);
  for (const char* name : {"Programs", "Desktop", "Start Menu", "Startup", "Personal", "AppData", "Local AppData"})
    add(ShellFolderValue(name));
  add(WindowsFolder());
  add(SystemFolder());
  wchar_t buffer[MAX_PATH + 1] = {};
  UINT n = GetSystemWow64DirectoryW(buffer, MAX_PATH + 1);
  if (n > 0 && n <= MAX_PATH) add(ToUtf8(buffer, n));
  const int kShellFolders[] = {
      CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILESX86, CSIDL_PROGRAM_FILES_COMMON, CSIDL_PROGRAM_FILES_COMMONX86,
      CSIDL_PROFILE, CSIDL_DESKTOPDIRECTORY, CSIDL_PERSONAL, CSIDL_APPDATA, CSIDL_LOCAL_APPDATA, CSIDL_PROGRAMS,
      CSIDL_STARTMENU, CSIDL_STARTUP, CSIDL_FAVORITES, CSIDL_MYMUSIC, CSIDL_MYPICTURES, CSIDL_MYVIDEO,
      CSIDL_TEMPLATES, CSIDL_SENDTO, CSIDL_RECENT, CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_COMMON_PROGRAMS,
      CSIDL_COMMON_STARTMENU, CSIDL_COMMON_STARTUP, CSIDL_COMMON_APPDATA, CSIDL_COMMON_DOCUMENTS, CSIDL_FONTS};
  for (int csidl : kShellFolders) {
    wchar_t path[MAX_PATH + 1] = {};
    if (SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) continue;
    add(ToUtf8(path));
    if (csidl == CSIDL_PROFILE) add(files::FolderOf(ToUtf8(path)));  // the folder of all profiles
  }
  add(files::TempFolder());
  system.trees = {CanonicalIn(names, WindowsFolder())};
  return system;
}

// The folders gathered ahead, until taken; its worker is joined at exit if
// they never are.
struct Ahead {
  threads::WorkerGroup worker;
  SystemFolders folders;
  bool started = false;
};

Ahead& Pending() {
  static Ahead ahead;  // the calling thread's (the program's main thread)
  return ahead;
}

}  // namespace

void GatherSystemFoldersAhead() {
  Ahead& ahead = Pending();
  if (!ahead.started) ahead.started = ahead.worker.Start([&ahead] { ahead.folders = Gather(); });
}

void KeepShellFolders() {
  for (KeptShellFolder& kept : g_kept_shell_folders)
    kept.folder = registry::ReadString(HKEY_CURRENT_USER, kShellFoldersKey, kept.name).text;
  g_shell_folders_kept = true;
}

std::string UserShellFolder(const std::string& name) {
  std::string folder = ShellFolderValue(name);
  return folder.empty() ? JoinPath(WindowsFolder(), name) : folder;
}

ShortcutFolders ShortcutFoldersOf(InstallScope scope) {
  if (scope == InstallScope::User)
    return {CanonicalPath(UserShellFolder(kStartMenuFolder)), CanonicalPath(UserShellFolder(kDesktopFolder))};
  auto common = [](const char* name, int csidl) {
    std::string folder = registry::ReadString(HKEY_LOCAL_MACHINE, kShellFoldersKey, name).text;
    if (folder.empty()) {
      wchar_t path[MAX_PATH + 1] = {};
      if (SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path) == S_OK) folder = ToUtf8(path);
    }
    return CanonicalPath(folder);
  };
  return {common(kCommonStartMenuFolder, CSIDL_COMMON_PROGRAMS), common(kCommonDesktopFolder, CSIDL_COMMON_DESKTOPDIRECTORY)};
}

SystemFolders GatherSystemFolders() {
  Ahead& ahead = Pending();
  if (!ahead.started) return Gather();
  ahead.started = false;
  ahead.worker.Join();
  return std::move(ahead.folders);
}

}  // namespace kiv
