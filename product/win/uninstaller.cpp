// The uninstaller's two stages (see uninstaller.h): reporting through message
// boxes and the log, the facts about the folder it checks, and the registry,
// shell and file work of the removal.
#include "product/win/uninstaller.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <exception>

#include "platform/files.h"
#include "platform/log.h"
#include "platform/win/handles.h"
#include "platform/win/registry.h"
#include "platform/win/text.h"
#include "product/install_record.h"
#include "product/removal_target.h"
#include "product/uninstall_command.h"
#include "product/win/system_folders.h"
#include "product/win/winutil.h"

namespace kiv {
namespace {

using text::ToUtf8;
using text::ToWide;

constexpr const char* kProgramName = "uninstall.exe";  // in the log
constexpr const char* kUninstallerName = "uninstall.exe";
// The temporary copy's name starts so; a copy deletes its own file only
// when it is such a file in the temporary folder.
constexpr const char* kCopyPrefix = "kq-uninstall-";
constexpr int kCopyNameAttempts = 100;
constexpr DWORD kWaitForOriginalMs = 30000;

constexpr const char* kConfirmText = "Remove KIV Quindex 2.0 and all of its components?";
constexpr const char* kNothingInstalledText = "KIV Quindex 2.0 is not installed on this computer. Nothing was removed.";
constexpr const char* kRemovedText = "KIV Quindex 2.0 has been removed from your computer.";
constexpr const char* kNothingRemoved = "Nothing was removed.";

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

std::string Lines(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += "    " + item + "\r\n";
  return text;
}

std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : "; ") + item;
  return text;
}

// ---- reporting ----------------------------------------------------------------

// Message boxes (none when silent) and the log, for both stages.
class Reporter {
 public:
  Reporter(bool silent, logging::Log log) : silent_(silent), log_(std::move(log)) {}

  const logging::Log& log() const { return log_; }

  void Step(const std::string& step, const std::string& outcome, const std::string& message) {
    log_.Write(step, outcome, message);
    // With the GUI a log that cannot be written is said once, in a plain
    // box; silent, only the exit code tells (Finish).
    std::string failure = log_.TakeFailure();
    if (!failure.empty() && !silent_) Box(failure, MB_OK);
  }

  void Tell(const std::string& text, UINT icon) {
    if (!silent_) Box(text, MB_OK | icon);
  }

  bool Confirm(const std::string& text) { return Box(text, MB_YESNO | MB_ICONQUESTION) == IDYES; }

  // The last line of the log; the exit code. A log that could not be written
  // changes no exit code: the code tells what happened to the installation.
  int Finish(int code, const std::string& outcome) {
    Step("finish", outcome, "exit code " + std::to_string(code));
    return code;
  }

 private:
  int Box(const std::string& text, UINT flags) {
    return MessageBoxW(nullptr, ToWide(text).c_str(), ToWide(kUninstallCaption).c_str(), flags | MB_SETFOREGROUND);
  }

  bool silent_;
  logging::Log log_;
};

struct Result {
  int code;
  std::string outcome;  // the log's word for it
};

// The log's word for an exit code the copy ended with.
std::string OutcomeOf(int code) {
  switch (code) {
    case kExitRemoved:
      return "removed";
    case kExitCancelled:
      return "cancelled";
    case kExitBadCommandLine:
      return "bad command line";
    default:
      return "failed";
  }
}

// ---- paths ----------------------------------------------------------------------

std::string Canonical(const std::string& path) { return WindowsCanonicalPath(path); }

// The folder setup puts a shortcut into: the user's shell folder of that
// name, else the Windows folder and the name.
std::string ShellFolder(const char* name) {
  std::string folder = registry::ReadString(HKEY_CURRENT_USER, kShellFoldersKey, name).text;
  return folder.empty() ? JoinPath(WindowsFolder(), name) : folder;
}

// A file that is not a directory, a reparse point (symbolic link) or one of
// several hard links to the same data.
bool IsPlainFile(const std::string& path) {
  unique_hfile file(CreateFileW(ToWide(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return false;
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!GetFileInformationByHandle(file.get(), &info)) return false;
  return !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
         info.nNumberOfLinks == 1;
}

// ---- the records ------------------------------------------------------------------

// The values setup wrote, their paths made canonical so that they compare
// with the folder as Windows would.
Record ReadRecord() {
  Record r;
  r.app_path = Canonical(registry::ReadString(HKEY_LOCAL_MACHINE, kAppPathsKey, "").text);
  r.app_folder = Canonical(registry::ReadString(HKEY_LOCAL_MACHINE, kAppPathsKey, "Path").text);
  std::string uninstaller =
      CommandProgram(registry::ReadString(HKEY_LOCAL_MACHINE, kUninstallKey, "UninstallString").text);
  r.uninstall_string = uninstaller.empty() ? std::string() : Quoted(Canonical(uninstaller));
  r.extension_type = registry::ReadString(HKEY_CLASSES_ROOT, kFileExtension, "").text;
  std::string opener = CommandProgram(registry::ReadString(HKEY_CLASSES_ROOT, kOpenCommandKey, "").text);
  r.open_command = opener.empty() ? std::string() : Quoted(Canonical(opener));
  return r;
}

FolderFacts GatherFacts(const Record& record, const std::string& folder) {
  FolderFacts facts;
  facts.folder = folder;
  facts.recorded_folder = RegisteredFolder(record);
  facts.system = GatherSystemFolders();
  DWORD attributes = GetFileAttributesW(ToWide(folder).c_str());
  facts.folder_is_link = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  facts.holds_uninstaller = IsPlainFile(JoinPath(folder, kUninstallerName));
  return facts;
}

// Says why nothing is removed from folder.
Result ReportTarget(Target target, const Record& record, const std::string& folder, Reporter& r) {
  std::string recorded = RegisteredFolder(record);
  switch (target) {
    case Target::NotInstalled:
      r.Step("check", "not installed", kNothingInstalledText);
      r.Tell(kNothingInstalledText, MB_ICONINFORMATION);
      return {kExitRemoved, "not installed"};
    case Target::InstalledElsewhere: {
      std::string text =
          "KIV Quindex 2.0 is installed in " + Quoted(recorded) + ", not in " + Quoted(folder) + ". " + kNothingRemoved;
      r.Step("check", "installed elsewhere", text);
      r.Tell(text + "\r\n\r\nTo remove it, run the uninstaller in " + Quoted(recorded) + ".", MB_ICONINFORMATION);
      return {kExitFailed, "failed"};
    }
    case Target::SystemFolder: {
      std::string text = "KIV Quindex 2.0 is recorded as installed in " + Quoted(folder) +
                         ", a folder of the system, from which the uninstaller removes nothing. " + kNothingRemoved;
      r.Step("check", "system folder", text);
      r.Tell(text, MB_ICONERROR);
      return {kExitFailed, "failed"};
    }
    case Target::NoUninstaller: {
      std::string text = Quoted(folder) + " does not hold the uninstaller of KIV Quindex 2.0 (" + kUninstallerName +
                         "). " + kNothingRemoved;
      r.Step("check", "no uninstaller", text);
      r.Tell(text, MB_ICONERROR);
      return {kExitFailed, "failed"};
    }
    case Target::Ok:
      break;
  }
  return {kExitRemoved, "removed"};
}

// ---- removal steps --------------------------------------------------------------------

std::string RootName(HKEY root) {
  if (root == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE\\";
  if (root == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER\\";
  return "HKEY_CLASSES_ROOT\\";
}

// Deletes a file of ours; a read-only flag does not protect it. ERROR_SUCCESS,
// ERROR_FILE_NOT_FOUND when it was not there (which is as good), or the
// reason it stays.
DWORD DeleteOurFile(const std::string& path) {
  std::wstring wide = ToWide(path);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return ERROR_FILE_NOT_FOUND;
  if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  return DeleteFileW(wide.c_str()) ? ERROR_SUCCESS : GetLastError();
}

// Each step of the removal, logged; what could not be removed is collected
// with the system's reason.
class Removal {
 public:
  explicit Removal(Reporter& r) : r_(r) {}

  bool ok() const { return failures_.empty(); }
  const std::vector<std::string>& failures() const { return failures_; }

  void Fail(const std::string& step, const std::string& what, DWORD error) {
    std::string item = what + ": " + files::SystemErrorText(error);
    r_.Step(step, "failed", item);
    failures_.push_back(item);
  }

  void File(const std::string& step, const std::string& path) {
    DWORD error = DeleteOurFile(path);
    if (error == ERROR_SUCCESS)
      r_.Step(step, "removed", path);
    else if (error == ERROR_FILE_NOT_FOUND)
      r_.Step(step, "absent", path);
    else
      Fail(step, path, error);
  }

  void Key(HKEY root, const std::string& key) {
    if (!registry::KeyExists(root, key)) return;
    LONG status = registry::DeleteKey(root, key);
    if (status == ERROR_SUCCESS)
      r_.Step("registry", "removed", RootName(root) + key);
    else
      Fail("registry", RootName(root) + key, DWORD(status));
  }

  // One value, then its key when nothing else is left in it.
  void Value(HKEY root, const std::string& key, const std::string& name) {
    if (!registry::KeyExists(root, key)) return;
    if (registry::ReadRaw(root, key, name)) {
      std::string what = RootName(root) + key + (name.empty() ? " (default value)" : "\\" + name);
      LONG status = registry::DeleteValue(root, key, name);
      if (status != ERROR_SUCCESS) return Fail("registry", what, DWORD(status));
      r_.Step("registry", "removed", what);
    }
    LONG status = registry::DeleteKeyIfEmpty(root, key);
    if (status != ERROR_SUCCESS) return Fail("registry", RootName(root) + key, DWORD(status));
    if (!registry::KeyExists(root, key)) r_.Step("registry", "removed", RootName(root) + key);
  }

 private:
  Reporter& r_;
  std::vector<std::string> failures_;
};

// The target path a shortcut file names; empty when it is not one.
std::string LinkTarget(const std::string& link_path) {
  com_ptr<IShellLinkW> link;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.put_void())))
    return {};
  com_ptr<IPersistFile> file;
  if (FAILED(link->QueryInterface(IID_IPersistFile, file.put_void()))) return {};
  if (FAILED(file->Load(ToWide(link_path).c_str(), STGM_READ))) return {};
  // The item list names the target in UTF-16 wherever the link was made;
  // the plain path may have been kept in the ANSI code page only.
  PIDLIST_ABSOLUTE items = nullptr;
  if (SUCCEEDED(link->GetIDList(&items)) && items) {
    unique_cotaskmem owner(items);
    wchar_t path[MAX_PATH] = {};
    if (SHGetPathFromIDListW(items, path)) return ToUtf8(path);
  }
  wchar_t target[32768] = {};
  if (FAILED(link->GetPath(target, int(sizeof(target) / sizeof(target[0])), nullptr, SLGP_RAWPATH))) return {};
  return ToUtf8(target);
}

// Another process holds the file open (the running program, for instance).
bool InUse(const std::string& path) {
  unique_hfile file(
      CreateFileW(ToWide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  if (file) return false;
  DWORD error = GetLastError();
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// ---- the temporary copy -------------------------------------------------------------------

// A new, empty file "kq-uninstall-<process id>-<n>.exe" in the temporary
// folder. Raises EFCreateError when none can be made.
std::string ReserveTemporaryFile(const std::string& temp) {
  std::string prefix = std::string(kCopyPrefix) + std::to_string(GetCurrentProcessId()) + "-";
  return files::ReserveNewFile([&](int attempt) { return JoinPath(temp, prefix + std::to_string(attempt) + ".exe"); },
                               kCopyNameAttempts);
}

// This program is a copy the first stage made: a "kq-uninstall-" file in the
// temporary folder. Only such a file deletes itself.
bool IsTemporaryCopy(const std::string& self, const std::string& temp) {
  std::string name = files::FoldName(files::BaseName(self));
  return SamePath(Canonical(files::FolderOf(self)), Canonical(temp)) &&
         name.rfind(files::FoldName(kCopyPrefix), 0) == 0;
}

// Has the files (in the temporary folder, named as ReserveTemporaryFile
// names them) deleted once this process has ended: a hidden cmd.exe waits
// until its input, a pipe whose writing end only this process holds, ends
// with this process; gives the system a second to unmap the program; and
// deletes them, trying again a few seconds later. Windows is also asked to
// delete them at the next restart, in case that fails.
void DeleteWhenEnded(const std::vector<std::string>& paths, Reporter& r) {
  if (paths.empty()) return;
  std::vector<std::string> names;
  for (const std::string& path : paths) {
    MoveFileExW(ToWide(path).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    names.push_back(files::BaseName(path));
  }
  std::string all;
  for (const std::string& name : names) all += " " + name;
  std::string script = "ping -n 2 127.0.0.1 >nul & del /f /q" + all + " >nul 2>&1";
  for (const std::string& name : names)
    script += " & if exist " + name + " (ping -n 4 127.0.0.1 >nul & del /f /q " + name + " >nul 2>&1)";

  SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  bool piped = CreatePipe(&read_end, &write_end, &inheritable, 0) != 0;
  unique_handle_null reader(read_end), writer(write_end);
  if (piped) {
    SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
    // Only with the pipe: reading its console's input instead, cmd would
    // wait for ever.
    script = "set /p kq= & " + script;
  }
  std::string command = Quoted(JoinPath(SystemFolder(), "cmd.exe")) + " /d /q /c \"" + script + "\"";
  std::wstring wide = ToWide(command);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  if (piped) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = read_end;
  }
  PROCESS_INFORMATION process = {};
  std::wstring temp = ToWide(files::FolderOf(paths.front()));
  if (!CreateProcessW(nullptr, &wide[0], nullptr, nullptr, piped ? TRUE : FALSE, CREATE_NO_WINDOW, nullptr,
                      temp.c_str(), &startup, &process)) {
    r.Step("cleanup", "pending restart", Joined(paths) + ": " + files::LastErrorText());
    return;
  }
  unique_handle_null process_handle(process.hProcess), thread_handle(process.hThread);
  // The writing end stays open until this process ends; that is the signal.
  writer.release();
  r.Step("cleanup", "scheduled", Joined(paths));
}

// ---- the two stages -------------------------------------------------------------------------

// First stage, in the installation folder: check, confirm and hand over to a
// copy.
Result StartRemoval(const UninstallOptions& options, Reporter& r) {
  std::string self = ModulePath();
  std::string folder = Canonical(files::FolderOf(self));
  std::string temp = files::TempFolder();
  // The installation folder must not stay this process's current folder,
  // or it could not be removed while this stage waits.
  SetCurrentDirectoryW(ToWide(temp).c_str());
  Record record = ReadRecord();
  Target target = CheckTarget(record, GatherFacts(record, folder));
  if (target != Target::Ok) return ReportTarget(target, record, folder, r);
  r.Step("check", "installed", folder);

  if (options.silent) {
    r.Step("confirm", "silent", "");
  } else if (!r.Confirm(kConfirmText)) {
    r.Step("confirm", "no", "");
    return {kExitCancelled, "cancelled"};
  } else {
    r.Step("confirm", "yes", "");
  }

  auto fail = [&r](const std::string& text) {
    r.Step("copy", "failed", text);
    r.Tell(text + "\r\n\r\n" + kNothingRemoved, MB_ICONERROR);
    return Result{kExitFailed, "failed"};
  };
  auto cannot_copy = [&](const std::string& reason) {
    return fail("The uninstaller could not copy itself into the temporary folder " + Quoted(temp) + ":\r\n" + reason);
  };
  std::string copy;
  try {
    copy = ReserveTemporaryFile(temp);
  } catch (const std::exception& e) {
    return cannot_copy(e.what());
  }
  if (!CopyFileW(ToWide(self).c_str(), ToWide(copy).c_str(), FALSE)) {
    std::string reason = files::LastErrorText();
    files::Delete(copy);
    return cannot_copy(reason);
  }

  // A log this stage could not write is not handed on: it has been reported.
  std::string log_file = r.log().enabled() && !r.log().failed() ? r.log().path() : std::string();
  std::wstring command =
      ToWide(CommandLine(copy, SecondStageArguments(options, folder, GetCurrentProcessId(), log_file)));
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(ToWide(copy).c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, ToWide(temp).c_str(),
                      &startup, &process)) {
    std::string reason = files::LastErrorText();
    files::Delete(copy);
    return fail("The uninstaller could not start its copy " + Quoted(copy) + ":\r\n" + reason);
  }
  unique_handle_null process_handle(process.hProcess), thread_handle(process.hThread);
  r.Step("copy", "started", copy);

  if (!options.silent) {
    // Let the copy's message boxes come to the front.
    AllowSetForegroundWindow(process.dwProcessId);
    return {kExitRemoved, "handed over"};
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = kExitFailed;
  GetExitCodeProcess(process.hProcess, &code);
  return {int(code), OutcomeOf(int(code))};
}

// Deletes uninstall.exe; while the first stage still runs from it (silent,
// it waits for this copy), moves it into the temporary folder instead, to be
// deleted with this copy; as a last resort has it deleted at the next
// restart (*at_restart).
void RemoveUninstaller(const std::string& path, const std::string& temp, Removal& removal, Reporter& r,
                       std::vector<std::string>* cleanup, bool* at_restart) {
  DWORD error = DeleteOurFile(path);
  if (error == ERROR_SUCCESS || error == ERROR_FILE_NOT_FOUND) {
    r.Step("uninstaller", error == ERROR_SUCCESS ? "removed" : "absent", path);
    return;
  }
  if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
    std::string aside;
    try {
      aside = ReserveTemporaryFile(temp);
    } catch (const std::exception&) {
      // Not fatal: the restart below still removes it.
    }
    if (!aside.empty() &&
        MoveFileExW(ToWide(path).c_str(), ToWide(aside).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      cleanup->push_back(aside);
      r.Step("uninstaller", "removed", path + " (moved to " + aside + " until it has ended)");
      return;
    }
    if (!aside.empty()) files::Delete(aside);
    if (MoveFileExW(ToWide(path).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
      *at_restart = true;
      r.Step("uninstaller", "pending restart", path);
      return;
    }
    error = GetLastError();
  }
  removal.Fail("uninstaller", path, error);
}

// Second stage, in the temporary folder: remove the installation in folder.
Result RemoveInstallation(const std::string& folder, Reporter& r, std::vector<std::string>* cleanup) {
  // Read before anything asks the shell for its folders: that rewrites the
  // key setup read them from.
  std::vector<std::string> links;
  for (const char* shell_folder : {"Programs", "Desktop"})
    links.push_back(JoinPath(ShellFolder(shell_folder), kShortcutName));
  Record record = ReadRecord();
  Target target = CheckTarget(record, GatherFacts(record, folder));
  if (target != Target::Ok) return ReportTarget(target, record, folder, r);
  r.Step("check", "installed", folder);

  std::vector<std::string> files;
  std::string uninstaller;
  for (const std::string& name : InstalledFiles()) {
    std::string path = JoinPath(folder, name);
    if (SamePath(name, kUninstallerName))
      uninstaller = path;
    else
      files.push_back(path);
  }

  // The uninstaller itself may still run (see RemoveUninstaller).
  std::vector<std::string> busy;
  for (const std::string& path : files)
    if (InUse(path)) busy.push_back(path);
  if (!busy.empty()) {
    r.Step("files in use", "failed", Joined(busy));
    r.Tell("KIV Quindex 2.0 cannot be removed while these files are in use:\r\n\r\n" + Lines(busy) +
               "\r\nClose KIV Quindex and run the uninstaller again. " + kNothingRemoved,
           MB_ICONERROR);
    return {kExitFailed, "failed"};
  }

  // The product's files first: while one of them stays, so do the
  // uninstaller and every record, and the removal can simply be run again.
  Removal removal(r);
  for (const std::string& path : files) removal.File("file", path);
  if (!removal.ok()) {
    r.Tell("KIV Quindex 2.0 was not removed completely. These files could not be deleted:\r\n\r\n" +
               Lines(removal.failures()) +
               "\r\nThe uninstaller and the product's registration were kept: close the programs that use these "
               "files and run the uninstaller again.",
           MB_ICONERROR);
    return {kExitFailed, "failed"};
  }

  std::string executable = JoinPath(folder, kExecutableName);
  {
    unique_couninitialize com;
    for (const std::string& link : links) {
      if (!files::Exists(link)) continue;
      std::string target = LinkTarget(link);
      if (SamePath(Canonical(target), executable))
        removal.File("shortcut", link);
      else
        r.Step("shortcut", "kept", link + " starts " + Quoted(target));
    }
  }

  if (AssociatedWith(record, folder)) {
    removal.Key(HKEY_CLASSES_ROOT, kFileType);
    removal.Value(HKEY_CLASSES_ROOT, kFileExtension, "");
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  } else if (!record.extension_type.empty()) {
    r.Step("association", "kept", std::string(kFileExtension) + " opens with " + Quoted(record.open_command));
  }
  if (AppPathIn(record, folder)) removal.Key(HKEY_LOCAL_MACHINE, kAppPathsKey);
  removal.Value(HKEY_LOCAL_MACHINE, kProductKey, kVersionValue);
  removal.Value(HKEY_CURRENT_USER, kProductKey, kVersionValue);

  // Last the uninstaller and its entry, so that a failure above leaves a
  // working uninstall command behind.
  bool complete = removal.ok();
  bool at_restart = false;
  if (complete && !uninstaller.empty())
    RemoveUninstaller(uninstaller, files::TempFolder(), removal, r, cleanup, &at_restart);
  if (complete && removal.ok() && UninstallEntryIn(record, folder)) removal.Key(HKEY_LOCAL_MACHINE, kUninstallKey);

  bool folder_kept = false;
  if (removal.ok()) {
    std::wstring wide = ToWide(folder);
    if (at_restart) {
      // Empty once the uninstaller has gone at the restart, in that order.
      if (MoveFileExW(wide.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) r.Step("folder", "pending restart", folder);
    } else if (RemoveDirectoryW(wide.c_str())) {
      r.Step("folder", "removed", folder);
    } else {
      DWORD error = GetLastError();
      if (error == ERROR_DIR_NOT_EMPTY) {
        folder_kept = true;
        r.Step("folder", "kept", folder + " holds files that setup did not install");
      } else if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
        removal.Fail("folder", folder, error);
      }
    }
  }

  if (!removal.ok()) {
    r.Tell("KIV Quindex 2.0 was not removed completely. These items could not be removed:\r\n\r\n" +
               Lines(removal.failures()) +
               (complete ? std::string()
                         : std::string("\r\nThe uninstaller and its entry were kept so that you can "
                                       "run it again.")),
           MB_ICONERROR);
    return {kExitFailed, "failed"};
  }
  std::string text = kRemovedText;
  if (folder_kept)
    text += "\r\n\r\nThe folder " + Quoted(folder) + " was kept because it holds files that setup did not install.";
  if (at_restart) text += "\r\n\r\nThe folder " + Quoted(folder) + " goes when Windows restarts.";
  r.Tell(text, MB_ICONINFORMATION);
  return {kExitRemoved, "removed"};
}

Result RunCopy(const UninstallOptions& options, Reporter& r) {
  // With the GUI the first stage ends at once; wait for that, so that its
  // file can simply be deleted. Silent, it waits for this copy instead.
  if (options.original_process && !options.silent) {
    unique_handle_null original(OpenProcess(SYNCHRONIZE, FALSE, options.original_process));
    if (original) WaitForSingleObject(original.get(), kWaitForOriginalMs);
  }
  std::string temp = files::TempFolder();
  SetCurrentDirectoryW(ToWide(temp).c_str());
  std::string self = ModulePath();
  std::vector<std::string> cleanup;
  if (IsTemporaryCopy(self, temp)) cleanup.push_back(self);
  Result result = RemoveInstallation(Canonical(options.folder), r, &cleanup);
  DeleteWhenEnded(cleanup, r);
  return result;
}

}  // namespace

int RunUninstaller(const std::vector<std::string>& args) {
  ParsedCommand parsed = ParseUninstallCommand(args);
  const UninstallOptions& options = parsed.options;
  // Made full at once: both stages change their current folder.
  std::string log_file = options.log_file.empty() ? std::string() : files::FullPath(options.log_file);
  if (log_file.empty()) log_file = options.log_file;
  Reporter r(options.silent, log_file.empty() ? logging::Log() : logging::Log(log_file, kProgramName));
  try {
    r.Step("start", "ok", CommandLine(ModulePath(), args));
    if (!parsed.error.empty()) {
      r.Step("command line", "bad command line", parsed.error);
      r.Tell(parsed.error + "\r\n\r\n" + kUninstallUsage, MB_ICONERROR);
      return r.Finish(kExitBadCommandLine, "bad command line");
    }
    Result result = options.remove ? RunCopy(options, r) : StartRemoval(options, r);
    return r.Finish(result.code, result.outcome);
  } catch (const std::exception& e) {
    std::string text = std::string("The uninstaller stopped: ") + e.what();
    r.Step("error", "failed", text);
    r.Tell(text, MB_ICONERROR);
    return r.Finish(kExitFailed, "failed");
  }
}

}  // namespace kiv
