// The uninstaller's two stages (see uninstaller.h) and the registry, shell
// and file work of the removal.
#include "product/win/uninstaller.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstring>
#include <exception>

#include "platform/win/handles.h"
#include "product/install_record.h"
#include "product/win/winutil.h"

namespace kiv {
namespace {

constexpr const char* kRemoveSwitch = "/remove";
constexpr const char* kUninstallerName = "uninstall.exe";
constexpr DWORD kWaitForOriginalMs = 30000;
constexpr const char* kConfirmText = "Remove KIV Quindex 2.0 and all of its components?";
constexpr const char* kNothingInstalledText = "KIV Quindex 2.0 is not installed on this computer. Nothing was removed.";
constexpr const char* kRemovedText = "KIV Quindex 2.0 has been removed from your computer.";

// ---- messages -------------------------------------------------------------

int Show(const std::string& text, UINT flags) {
  return MessageBoxA(nullptr, text.c_str(), kUninstallCaption, flags | MB_SETFOREGROUND);
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

std::string Lines(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += "    " + item + "\r\n";
  return text;
}

// ---- registry ---------------------------------------------------------------

std::string ReadValue(HKEY root, const char* key, const char* name) {
  unique_hkey k;
  if (RegOpenKeyExA(root, key, 0, KEY_READ, k.put()) != ERROR_SUCCESS) return {};
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(k.get(), name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return {};
  if ((type != REG_SZ && type != REG_EXPAND_SZ) || size == 0) return {};
  std::string value(size, '\0');
  if (RegQueryValueExA(k.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&value[0]), &size) != ERROR_SUCCESS)
    return {};
  value.resize(std::strlen(value.c_str()));
  return value;
}

Record ReadRecord() {
  Record r;
  r.app_path = ReadValue(HKEY_LOCAL_MACHINE, kAppPathsKey, "");
  r.app_folder = ReadValue(HKEY_LOCAL_MACHINE, kAppPathsKey, "Path");
  r.uninstall_string = ReadValue(HKEY_LOCAL_MACHINE, kUninstallKey, "UninstallString");
  r.extension_type = ReadValue(HKEY_CLASSES_ROOT, kFileExtension, "");
  r.open_command = ReadValue(HKEY_CLASSES_ROOT, kOpenCommandKey, "");
  return r;
}

std::string RootName(HKEY root) {
  if (root == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE\\";
  if (root == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER\\";
  return "HKEY_CLASSES_ROOT\\";
}

bool Gone(LONG status) { return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND; }

// Collects what could not be removed, with the system's reason.
struct Failures {
  std::vector<std::string> items;
  void Add(const std::string& what, DWORD error) { items.push_back(what + ": " + SystemMessage(error)); }
  bool empty() const { return items.empty(); }
};

void DeleteKeyTree(HKEY root, const char* key, Failures* failures) {
  LONG status = RegDeleteTreeA(root, key);
  if (status == ERROR_SUCCESS) status = RegDeleteKeyA(root, key);
  if (!Gone(status)) failures->Add(RootName(root) + key, DWORD(status));
}

// Deletes one value; then the key itself when nothing is left in it.
void DeleteValueAndEmptyKey(HKEY root, const char* key, const char* name, Failures* failures) {
  unique_hkey k;
  LONG status = RegOpenKeyExA(root, key, 0, KEY_READ | KEY_SET_VALUE, k.put());
  if (status == ERROR_FILE_NOT_FOUND) return;
  if (status == ERROR_SUCCESS) status = RegDeleteValueA(k.get(), name);
  std::string what = RootName(root) + key + (*name ? std::string("\\") + name : std::string(" (default value)"));
  if (!Gone(status)) {
    failures->Add(what, DWORD(status));
    return;
  }
  DWORD subkeys = 0, values = 0;
  if (RegQueryInfoKeyA(k.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                       nullptr, nullptr) != ERROR_SUCCESS ||
      subkeys || values)
    return;
  k.reset();
  status = RegDeleteKeyA(root, key);
  if (!Gone(status)) failures->Add(RootName(root) + key, DWORD(status));
}

// ---- shell ------------------------------------------------------------------

// The folder setup puts a shortcut into, with a trailing backslash: the
// user's shell folder of that name, else the Windows folder and the name.
std::string ShellFolder(const char* name) {
  std::string folder = ReadValue(HKEY_CURRENT_USER, kShellFoldersKey, name) + "\\";
  if (folder == "\\") {
    char windows[1024] = {};
    UINT length = GetWindowsDirectoryA(windows, 1023);
    folder.assign(windows, length < sizeof(windows) ? length : 0);
    if (folder.size() >= 3) folder += '\\';
    folder += name;
    folder += '\\';
  }
  return folder;
}

std::wstring Wide(const std::string& s) {
  int length = MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, nullptr, 0);
  std::wstring w(length > 0 ? std::size_t(length) : 1, L'\0');
  if (length > 0) MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, &w[0], length);
  w.resize(std::wcslen(w.c_str()));
  return w;
}

// The target path a shortcut file names; empty when it is not one.
std::string LinkTarget(const std::string& link_path) {
  com_ptr<IShellLinkA> link;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA, link.put_void())))
    return {};
  com_ptr<IPersistFile> file;
  if (FAILED(link->QueryInterface(IID_IPersistFile, file.put_void()))) return {};
  if (FAILED(file->Load(Wide(link_path).c_str(), STGM_READ))) return {};
  char target[MAX_PATH * 2] = {};
  if (FAILED(link->GetPath(target, sizeof(target), nullptr, SLGP_RAWPATH))) return {};
  return target;
}

// ---- files --------------------------------------------------------------------

bool FileExists(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Another process holds the file open (the running program, for instance).
bool InUse(const std::string& path) {
  unique_hfile file(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  if (file) return false;
  DWORD error = GetLastError();
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// Deletes a file of ours; a read-only flag does not protect it. A file that
// is not there counts as deleted.
void DeleteOurFile(const std::string& path, Failures* failures) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesA(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  if (!DeleteFileA(path.c_str())) {
    DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) failures->Add(path, error);
  }
}

std::string TempFolder() {
  char buffer[MAX_PATH + 1] = {};
  DWORD length = GetTempPathA(sizeof(buffer), buffer);
  std::string folder(buffer, length < sizeof(buffer) ? length : 0);
  while (folder.size() > 3 && folder.back() == '\\') folder.pop_back();
  return folder;
}

// A command-line argument in double quotes, as the C runtime splits it
// again (backslashes before the closing quote are doubled).
std::string QuoteArgument(const std::string& arg) {
  std::string out = "\"" + arg;
  for (std::size_t i = arg.size(); i > 0 && arg[i - 1] == '\\'; --i) out += '\\';
  return out + "\"";
}

std::string FullLongPath(const std::string& path) {
  char full[MAX_PATH * 2];
  DWORD length = GetFullPathNameA(path.c_str(), sizeof(full), full, nullptr);
  std::string result = (length && length < sizeof(full)) ? std::string(full, length) : path;
  char longer[MAX_PATH * 2];
  length = GetLongPathNameA(result.c_str(), longer, sizeof(longer));
  if (length && length < sizeof(longer)) result.assign(longer, length);
  return CanonicalPath(result);
}

// ---- the two stages -----------------------------------------------------------

// Tells the user that nothing of the product is registered for this folder.
void ReportNotInstalled(const Record& record, const std::string& folder) {
  std::string elsewhere = RegisteredFolder(record);
  if (elsewhere.empty()) {
    Show(kNothingInstalledText, MB_OK | MB_ICONINFORMATION);
    return;
  }
  Show("KIV Quindex 2.0 is installed in " + Quoted(elsewhere) + ", not in " + Quoted(folder) +
           ". Nothing was removed.\r\n\r\nTo remove it, run the uninstaller in " + Quoted(elsewhere) + ".",
       MB_OK | MB_ICONINFORMATION);
}

// First stage, in the installation folder: confirm and hand over to a copy.
int StartRemoval() {
  std::string self = ModulePath();
  std::string folder = FullLongPath(ModuleFolder());
  Record record = ReadRecord();
  if (!RegisteredIn(record, folder)) {
    ReportNotInstalled(record, folder);
    return 0;
  }
  if (Show(kConfirmText, MB_YESNO | MB_ICONQUESTION) != IDYES) return 0;

  std::string temp = TempFolder();
  std::string copy;
  DWORD error = ERROR_FILE_EXISTS;
  for (DWORD attempt = 0; attempt < 100 && error == ERROR_FILE_EXISTS; ++attempt) {
    char name[64];
    wsprintfA(name, "kq-uninstall-%lu-%lu.exe", GetCurrentProcessId(), GetTickCount() + attempt);
    copy = JoinPath(temp, name);
    error = CopyFileA(self.c_str(), copy.c_str(), TRUE) ? ERROR_SUCCESS : GetLastError();
  }
  if (error != ERROR_SUCCESS) {
    Show("The uninstaller could not copy itself into the temporary folder " + Quoted(temp) + ":\r\n" +
             SystemMessage(error) + "\r\n\r\nNothing was removed.",
         MB_OK | MB_ICONERROR);
    return 1;
  }

  std::string command = QuoteArgument(copy) + " " + kRemoveSwitch + " " + QuoteArgument(folder) + " " +
                        std::to_string(GetCurrentProcessId());
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(copy.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, temp.c_str(), &startup,
                      &process)) {
    error = GetLastError();
    DeleteFileA(copy.c_str());
    Show("The uninstaller could not start its copy " + Quoted(copy) + ":\r\n" + SystemMessage(error) +
             "\r\n\r\nNothing was removed.",
         MB_OK | MB_ICONERROR);
    return 1;
  }
  unique_handle_null process_handle(process.hProcess), thread_handle(process.hThread);
  // Let the copy's message boxes come to the front.
  AllowSetForegroundWindow(process.dwProcessId);
  return 0;
}

// Second stage, in the temporary folder: remove the installation in folder.
int RemoveInstallation(const std::string& folder) {
  Record record = ReadRecord();
  if (!RegisteredIn(record, folder)) {
    ReportNotInstalled(record, folder);
    return 0;
  }

  std::vector<std::string> files;
  std::string uninstaller;
  for (const std::string& name : InstalledFiles()) {
    std::string path = JoinPath(folder, name);
    if (lstrcmpiA(name.c_str(), kUninstallerName) == 0)
      uninstaller = path;
    else
      files.push_back(path);
  }

  std::vector<std::string> busy;
  for (const std::string& path : files)
    if (InUse(path)) busy.push_back(path);
  if (!uninstaller.empty() && InUse(uninstaller)) busy.push_back(uninstaller);
  if (!busy.empty()) {
    Show("KIV Quindex 2.0 cannot be removed while these files are in use:\r\n\r\n" + Lines(busy) +
             "\r\nClose KIV Quindex and run the uninstaller again. Nothing was removed.",
         MB_OK | MB_ICONERROR);
    return 1;
  }

  // The product's files first: while one of them stays, so do the
  // uninstaller and every record, and the removal can simply be run again.
  Failures failures;
  for (const std::string& path : files) DeleteOurFile(path, &failures);
  if (!failures.empty()) {
    Show("KIV Quindex 2.0 was not removed completely. These files could not be deleted:\r\n\r\n" +
             Lines(failures.items) +
             "\r\nThe uninstaller and the product's registration were kept: close the programs that use these "
             "files and run the uninstaller again.",
         MB_OK | MB_ICONERROR);
    return 1;
  }

  std::string executable = JoinPath(folder, kExecutableName);
  unique_couninitialize com;
  for (const char* shell_folder : {"Programs", "Desktop"}) {
    std::string link = ShellFolder(shell_folder) + kShortcutName;
    if (FileExists(link) && SamePath(LinkTarget(link), executable)) DeleteOurFile(link, &failures);
  }

  if (AssociatedWith(record, folder)) {
    DeleteKeyTree(HKEY_CLASSES_ROOT, kFileType, &failures);
    DeleteValueAndEmptyKey(HKEY_CLASSES_ROOT, kFileExtension, "", &failures);
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  }
  if (AppPathIn(record, folder)) DeleteKeyTree(HKEY_LOCAL_MACHINE, kAppPathsKey, &failures);
  DeleteValueAndEmptyKey(HKEY_LOCAL_MACHINE, kProductKey, kVersionValue, &failures);
  DeleteValueAndEmptyKey(HKEY_CURRENT_USER, kProductKey, kVersionValue, &failures);

  // Last the uninstaller and its entry, so that a failure above leaves a
  // working uninstall command behind.
  bool complete = failures.empty();
  if (complete && !uninstaller.empty()) DeleteOurFile(uninstaller, &failures);
  if (complete && failures.empty() && UninstallEntryIn(record, folder))
    DeleteKeyTree(HKEY_LOCAL_MACHINE, kUninstallKey, &failures);

  bool folder_kept = false;
  if (failures.empty() && !RemoveDirectoryA(folder.c_str())) {
    DWORD error = GetLastError();
    if (error == ERROR_DIR_NOT_EMPTY)
      folder_kept = true;
    else if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
      failures.Add(folder, error);
  }

  if (!failures.empty()) {
    Show("KIV Quindex 2.0 was not removed completely. These items could not be removed:\r\n\r\n" +
             Lines(failures.items) +
             (complete ? std::string() : std::string("\r\nThe uninstaller and its entry were kept so that you can "
                                                      "run it again.")),
         MB_OK | MB_ICONERROR);
    return 1;
  }
  std::string text = kRemovedText;
  if (folder_kept)
    text += "\r\n\r\nThe folder " + Quoted(folder) + " was kept because it holds files that setup did not install.";
  Show(text, MB_OK | MB_ICONINFORMATION);
  return 0;
}

int RunCopy(const std::vector<std::string>& args) {
  std::string folder = CanonicalPath(args[1]);
  if (args.size() > 2) {
    DWORD original = DWORD(std::strtoul(args[2].c_str(), nullptr, 10));
    unique_handle_null process(OpenProcess(SYNCHRONIZE, FALSE, original));
    if (process) WaitForSingleObject(process.get(), kWaitForOriginalMs);
  }
  SetCurrentDirectoryA(TempFolder().c_str());
  int code = RemoveInstallation(FullLongPath(folder));
  // This copy cannot delete itself while it runs; Windows does at restart.
  MoveFileExA(ModulePath().c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  return code;
}

}  // namespace

int RunUninstaller(const std::vector<std::string>& args) {
  try {
    bool is_copy = args.size() >= 2 && lstrcmpiA(args[0].c_str(), kRemoveSwitch) == 0 &&
                   !SamePath(ModuleFolder(), args[1]);
    return is_copy ? RunCopy(args) : StartRemoval();
  } catch (const std::exception& e) {
    Show(std::string("The uninstaller stopped: ") + e.what(), MB_OK | MB_ICONERROR);
    return 1;
  }
}

}  // namespace kiv
