// The uninstaller's two stages (see uninstaller.h): reporting through message
// boxes and the log, the facts about the folder it checks, and the registry,
// shell and file work of the removal.
#include "product/win/uninstaller.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <set>

#include "platform/files.h"
#include "platform/log.h"
#include "platform/threads.h"
#include "platform/win/handles.h"
#include "platform/win/own_entry.h"
#include "platform/win/registry.h"
#include "runstate/work_folder.h"
#include "platform/win/text.h"
#include "product/install_record.h"
#include "runstate/install_list.h"
#include "product/removal_target.h"
#include "product/uninstall_command.h"
#include "product/win/held_copy.h"
#include "product/win/system_folders.h"
#include "product/win/winutil.h"
#include "runstate/run_lock.h"
#include "runstate/undo_log.h"

namespace kiv {
namespace {

using text::ToUtf8;
using text::ToWide;

constexpr const char* kProgramName = "uninstall.exe";  // in the log
constexpr const char* kUninstallerName = "uninstall.exe";
// The working folder's name starts so (runstate/work_folder.h); a copy
// deletes its own file only when it lies in such a folder in the temporary
// folder.
constexpr const char* kCopyPrefix = kUninstallerWorkPrefix;
constexpr const char* kCopyName = kUninstallerCopyName;
constexpr const char* kMovedPrefix = kUninstallerMovedPrefix;
constexpr int kCopyNameAttempts = 100;
constexpr auto IsCopyName = IsUninstallerWorkName;
constexpr DWORD kWaitForOriginalMs = 30000;
// The installation's files are checked and deleted on as many threads as
// there are cores, each given at least this many: under Wine each open,
// query and deletion waits for the server, and the waits of several threads
// overlap.
constexpr std::size_t kFilesPerThread = 64;
// A list longer than this is not one setup wrote.
constexpr uint64_t kMaxInstallListBytes = 4 * 1024 * 1024;

constexpr const char* kConfirmText = "Remove KIV Quindex 2.0 and all of its components?";
constexpr const char* kNothingInstalledText = "KIV Quindex 2.0 is not installed on this computer. Nothing was removed.";
constexpr const char* kRemovedText = "KIV Quindex 2.0 has been removed from your computer.";
constexpr const char* kNothingRemoved = "Nothing was removed.";
constexpr const char* kKeptUserFiles = " holds files that setup did not install";
constexpr const char* kKeptLinks = " holds links that were left alone";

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

  // The log's one end line, with the exit code the caller gets; the exit
  // code. The copy of a first stage leaves it to that stage and ends its
  // part with its outcome alone (see LeaveEndToFirstStage). A log that could
  // not be written changes no exit code: the code tells what happened to the
  // installation.
  int Finish(int code, const std::string& outcome) {
    if (first_stage_ends_) Step("removal", outcome, "");
    else Step("finish", outcome, "exit code " + std::to_string(code));
    return code;
  }
  // For a copy whose first stage writes the end line: silent, that stage
  // waits for the copy and ends with its exit code; with the GUI it has
  // written it on handing over.
  void LeaveEndToFirstStage() { first_stage_ends_ = true; }

 private:
  int Box(const std::string& text, UINT flags) {
    return MessageBoxW(nullptr, ToWide(text).c_str(), ToWide(kUninstallCaption).c_str(), flags | MB_SETFOREGROUND);
  }

  bool silent_;
  logging::Log log_;
  bool first_stage_ends_ = false;
};

struct Result {
  int code;
  std::string outcome;  // the log's word for it
};

bool StillRuns(DWORD process_id) {
  unique_handle_null process(OpenProcess(SYNCHRONIZE, FALSE, process_id));
  return process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

// The log's word for an exit code the copy ended with.
std::string OutcomeOf(int code) {
  switch (code) {
    case kExitRemoved:
      return "removed";
    case kExitCancelled:
      return "cancelled";
    case kExitBadCommandLine:
      return "bad command line";
    case kExitDamaged:
      return "damaged";
    default:
      return "failed";
  }
}

// ---- paths ----------------------------------------------------------------------

std::string Canonical(const std::string& path) { return WindowsCanonicalPath(path); }

// A path as SamePath compares it: two paths are the same exactly when their
// forms are equal, so that many of them can be looked up in a set.
std::string SamePathForm(const std::string& path) { return files::FoldName(CanonicalPath(path)); }

// Where the shortcuts of an installation of scope may be, by the shortcut
// folders of this system: the scope's own (the common ones for a
// machine-wide installation), and for a machine-wide one also the user's,
// where earlier setups put them; and the Windows folder's "Programs" and
// "Desktop", where setup puts the user's when the user's "Shell Folders"
// key has no value for them (GetShellFolder), which asking the shell for a
// folder writes anew. The user's are read first: asking the shell for a
// common folder rewrites the user's key under Wine.
std::vector<std::string> ShortcutPlaces(InstallScope scope) {
  const ShortcutFolders user = ShortcutFoldersOf(InstallScope::User);
  const std::string windows = WindowsFolder();
  const char* name = ShortcutName(scope);
  std::vector<std::string> places;
  if (scope == InstallScope::Machine) {
    const ShortcutFolders common = ShortcutFoldersOf(InstallScope::Machine);
    places = {JoinPath(common.programs, name), JoinPath(common.desktop, name)};
  }
  for (const std::string& folder : {user.programs, user.desktop}) places.push_back(JoinPath(folder, name));
  for (const char* folder : {kStartMenuFolder, kDesktopFolder})
    if (!windows.empty()) places.push_back(JoinPath(JoinPath(windows, folder), name));
  return places;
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
         info.nNumberOfLinks == 1 && !files::ResolvesElsewhere(path);
}

// ---- the records ------------------------------------------------------------------

// The values setup wrote under the scope's roots, their paths made canonical
// so that they compare with the folder as Windows would.
Record ReadRecord(const ScopeRoots& roots) {
  Record r;
  r.app_path = Canonical(registry::ReadString(roots.records, kAppPathsKey, "").text);
  r.app_folder = Canonical(registry::ReadString(roots.records, kAppPathsKey, "Path").text);
  std::string uninstaller =
      CommandProgram(registry::ReadString(roots.records, kUninstallKey, "UninstallString").text);
  r.uninstall_string = uninstaller.empty() ? std::string() : Quoted(Canonical(uninstaller));
  r.extension_type = registry::ReadString(roots.classes_root, roots.ClassesKey(kFileExtension), "").text;
  std::string opener =
      CommandProgram(registry::ReadString(roots.classes_root, roots.ClassesKey(kOpenCommandKey), "").text);
  r.open_command = opener.empty() ? std::string() : Quoted(Canonical(opener));
  return r;
}

// Whom the installation in folder is for: what its install list says, else
// (an installation older than the list) per-user when the current user's
// records name the folder, machine-wide otherwise. Only that scope's
// records are read and removed, so a per-user and a machine-wide
// installation side by side each keep the other's.
InstallScope ScopeOf(const std::string& folder) {
  std::string text;
  DWORD error = 0;
  std::string list_path = JoinPath(folder, kInstallListName);
  // The bound and the link rule are those of the removal's own reading.
  if (!files::ResolvesElsewhere(list_path) && ReadWholeFile(list_path, &text, &error, DWORD(kMaxInstallListBytes)))
    if (std::optional<InstallList> list = ParseInstallList(text, folder))
      if (std::optional<InstallScope> scope = ScopeNamed(list->scope)) return *scope;
  return RegisteredIn(ReadRecord(RootsOf(InstallScope::User)), folder) ? InstallScope::User : InstallScope::Machine;
}

FolderFacts GatherFacts(const Record& record, const std::string& folder) {
  FolderFacts facts;
  facts.folder = folder;
  facts.recorded_folder = RegisteredFolder(record);
  facts.system = GatherSystemFolders();
  DWORD attributes = GetFileAttributesW(ToWide(folder).c_str());
  facts.folder_is_link = (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) ||
                         files::ResolvesElsewhere(folder);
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

// What DeleteOurFile returns for a path that does not reach the file it
// names (a link, a junction, under Wine a Unix symbolic link).
constexpr DWORD kLeadsElsewhere = ERROR_CANT_RESOLVE_FILENAME;

// Deletes a file of ours through a handle opened on it (files::LinkJudge),
// so that what the name leads to, or what takes the name meanwhile, is never
// deleted instead. ERROR_SUCCESS, ERROR_FILE_NOT_FOUND when it was not there
// (which is as good), kLeadsElsewhere, or the reason it stays.
DWORD DeleteOurFile(const std::string& path, files::LinkJudge& judge) {
  switch (judge.Delete(path)) {
    case files::Reach::Done:
      return ERROR_SUCCESS;
    case files::Reach::Missing:
      return ERROR_FILE_NOT_FOUND;
    case files::Reach::Elsewhere:
      return kLeadsElsewhere;
    case files::Reach::Failed:
      break;
  }
  return GetLastError();
}

// Each step of the removal, logged; what could not be removed is collected
// with the system's reason.
class Removal {
 public:
  explicit Removal(Reporter& r) : r_(r) {}

  bool ok() const { return failures_.empty(); }
  const std::vector<std::string>& failures() const { return failures_; }

  void Fail(const std::string& step, const std::string& what, DWORD error) {
    Failed(step, what + ": " + files::SystemErrorText(error));
  }
  void Failed(const std::string& step, const std::string& item) {
    r_.Step(step, "failed", item);
    failures_.push_back(item);
  }

  void File(const std::string& step, const std::string& path) { Deleted(step, path, DeleteOurFile(path, judge)); }

  // File for each of paths, on several threads (kFilesPerThread), each with
  // a judge of its own; logged in their order once all are done.
  void Files(const std::string& step, const std::vector<std::string>& paths) {
    std::vector<DWORD> errors(paths.size());
    threads::ForRanges(paths.size(), kFilesPerThread, [&](std::size_t begin, std::size_t end) {
      files::LinkJudge own;
      for (std::size_t i = begin; i < end; ++i) errors[i] = DeleteOurFile(paths[i], own);
    });
    for (std::size_t i = 0; i < paths.size(); ++i) Deleted(step, paths[i], errors[i]);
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

 files::LinkJudge judge;  // each folder's place judged once

 private:
  // Logs what DeleteOurFile returned for path.
  void Deleted(const std::string& step, const std::string& path, DWORD error) {
    if (error == ERROR_SUCCESS)
      r_.Step(step, "removed", path);
    else if (error == ERROR_FILE_NOT_FOUND)
      r_.Step(step, "absent", path);
    else if (error == kLeadsElsewhere)
      Failed(step, path + ": it leads elsewhere now, so it was left alone");
    else
      Fail(step, path, error);
  }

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

// A new, empty file "installed-<n>.exe" in the working folder, for the
// installed uninstaller to be moved onto. Raises EFCreateError when none can
// be made.
std::string ReserveMovedName(const std::string& work) {
  return files::ReserveNewFile(
      [&](int attempt) { return JoinPath(work, kMovedPrefix + std::to_string(attempt) + ".exe"); }, kCopyNameAttempts);
}

// Has the working folder deleted once this process has ended, with the files
// (in it) named: a hidden cmd.exe waits until its input, a pipe whose
// writing end only this process holds, ends with this process; gives the
// system a second to unmap the program (and a silent first stage, which
// ends as soon as this copy has, time to end); deletes the files and then
// the folder, trying again a few seconds later. Nothing is left for a
// restart: what stays is removed by the next start of setup or of the
// uninstaller (work_folder::RemoveDead). The names are the run's own, in
// digits and plain letters: no quoting needed.
void DeleteWhenEnded(const std::string& work, const std::vector<std::string>& names, Reporter& r) {
  if (work.empty()) return;
  std::string folder = files::BaseName(work), all;
  for (const std::string& name : names) all += " " + JoinPath(folder, name);
  std::string once = (all.empty() ? std::string() : "del /f /q" + all + " >nul 2>&1 & ") + "rd " + folder + " >nul 2>&1";
  std::string script = "ping -n 2 127.0.0.1 >nul & " + once + " & if exist " + folder +
                       " (ping -n 4 127.0.0.1 >nul & " + once + ")";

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
  std::wstring temp = ToWide(files::FolderOf(work));
  if (!CreateProcessW(nullptr, &wide[0], nullptr, nullptr, piped ? TRUE : FALSE, CREATE_NO_WINDOW, nullptr,
                      temp.c_str(), &startup, &process)) {
    r.Step("cleanup", "next start", work + ": " + files::LastErrorText());
    return;
  }
  unique_handle_null process_handle(process.hProcess), thread_handle(process.hThread);
  // The writing end stays open until this process ends; that is the signal.
  writer.release();
  r.Step("cleanup", "scheduled", work);
}

// Starts program suspended in folder with command line, letting it inherit
// handle alone: false, with the reason in GetLastError, when it cannot.
bool StartInheriting(const std::string& program, std::wstring& command, const std::string& folder, HANDLE handle,
                     PROCESS_INFORMATION* process) {
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<BYTE> buffer(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return false;
  auto release = scope_exit([attributes] { DeleteProcThreadAttributeList(attributes); });
  if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &handle, sizeof handle, nullptr,
                                 nullptr))
    return false;
  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = sizeof(startup);
  startup.lpAttributeList = attributes;
  return CreateProcessW(ToWide(program).c_str(), &command[0], nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr, ToWide(folder).c_str(),
                        &startup.StartupInfo, process) != 0;
}

// ---- the two stages -------------------------------------------------------------------------

// Makes the temporary folder this process's current one (the installation
// folder must not stay current, or it could not be removed while this
// program waits) and removes what runs that ended left there, whatever this
// run goes on to do; returns the folder.
std::string EnterTemporaryFolder(Reporter& r) {
  std::string temp = files::TempFolder();
  SetCurrentDirectoryW(ToWide(temp).c_str());
  for (const std::string& dead : work_folder::RemoveDead(temp, kCopyPrefix, IsCopyName))
    r.Step("working folder", "removed", dead);
  return temp;
}

// First stage, in the installation folder: check, confirm and hand over to a
// copy.
Result StartRemoval(const UninstallOptions& options, const std::string& folder, InstallScope scope,
                    const TRunLock& lock, Reporter& r) {
  const std::string self = ModulePath(), temp = EnterTemporaryFolder(r);
  Record record = ReadRecord(RootsOf(scope));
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
  work_folder::Folder work;
  try {
    work = work_folder::Create(temp, kCopyPrefix);
  } catch (const std::exception& e) {
    return cannot_copy(e.what());
  }
  // Held from its creation until it has started, and checked against the
  // bytes read from this program's own file on the pass that copies them.
  // The folder is new, but another program of the user may have put
  // something under the copy's name already: then the next name.
  std::string copy = JoinPath(work.path, kCopyName);
  HeldCopy held = MakeHeldCopy(self, copy);
  for (int n = 1; held.name_taken && n < kCopyNameAttempts; ++n) {
    copy = JoinPath(work.path, kCopyPrefix + std::to_string(n) + ".exe");
    held = MakeHeldCopy(self, copy);
  }
  auto damaged = [&](const std::string& detail) {
    work_folder::Discard(std::move(work), IsCopyName);
    std::string text = "The uninstaller's copy of itself was changed while it was made, so it was not started:\r\n" +
                       detail + "\r\n\r\n" + kNothingRemoved;
    r.Step("copy", "damaged", detail);
    r.Tell(text, MB_ICONERROR);
    return Result{kExitDamaged, "damaged"};
  };
  if (held.damaged) return damaged(held.error);
  if (!held.error.empty()) {
    work_folder::Discard(std::move(work), IsCopyName);
    return cannot_copy(held.error);
  }

  // A log this stage could not write is not handed on: it has been reported.
  std::string log_file = r.log().enabled() && !r.log().failed() ? r.log().path() : std::string();
  // The copy inherits the run lock, and that handle alone: it is its proof
  // that this stage started it, and it goes on holding the lock after this
  // stage has ended.
  HANDLE inheritable = nullptr;
  DuplicateHandle(GetCurrentProcess(), lock.file(), GetCurrentProcess(), &inheritable, 0, TRUE, DUPLICATE_SAME_ACCESS);
  unique_handle_null handed(inheritable);
  std::wstring command = ToWide(CommandLine(
      copy, SecondStageArguments(options, folder, GetCurrentProcessId(), uint32_t(uintptr_t(inheritable)), log_file)));
  PROCESS_INFORMATION process = {};
  // Started suspended: what the system mapped is checked once more before
  // it runs, and the copy gets its hold on the working folder.
  if (!handed || !StartInheriting(copy, command, temp, inheritable, &process)) {
    std::string reason = files::LastErrorText();
    held.file.reset();
    work_folder::Discard(std::move(work), IsCopyName);
    return fail("The uninstaller could not start its copy " + Quoted(copy) + ":\r\n" + reason);
  }
  handed.reset();
  unique_handle_null process_handle(process.hProcess), thread_handle(process.hThread);
  if (!RunsHeldCopy(held, process.hProcess) || !StillHolds(held)) {
    TerminateProcess(process.hProcess, kExitDamaged);
    WaitForSingleObject(process.hProcess, kWaitForOriginalMs);
    held.file.reset();
    return damaged("The copy \"" + copy + "\" was changed after it was made.");
  }
  if (!work_folder::ShareWith(work, process.hProcess)) r.Step("copy", "unshared", files::LastErrorText());
  ResumeThread(process.hThread);
  r.Step("copy", "started", copy);

  if (!options.silent) {
    // Let the copy's message boxes come to the front.
    AllowSetForegroundWindow(process.dwProcessId);
    return {kExitRemoved, "handed over"};
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = kExitFailed;
  GetExitCodeProcess(process.hProcess, &code);
  // The copy has ended: what it leaves of the working folder goes now, but
  // this program's own file, moved there while it runs, which the copy's
  // clean-up deletes once this stage has ended too.
  held.file.reset();
  work_folder::Discard(std::move(work), IsCopyName);
  return {int(code), OutcomeOf(int(code))};
}

// Deletes uninstall.exe; while the first stage still runs from it (silent,
// it waits for this copy), moves it into the working folder (work) instead,
// to be deleted with this copy (its name goes into *cleanup); as a last
// resort has it deleted at the next restart (*at_restart).
void RemoveUninstaller(const std::string& path, const std::string& work, Removal& removal, Reporter& r,
                       std::vector<std::string>* cleanup, bool* at_restart) {
  DWORD error = DeleteOurFile(path, removal.judge);
  if (error == ERROR_SUCCESS || error == ERROR_FILE_NOT_FOUND) {
    r.Step("uninstaller", error == ERROR_SUCCESS ? "removed" : "absent", path);
    return;
  }
  if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
    std::string aside;
    try {
      if (!work.empty()) aside = ReserveMovedName(work);
    } catch (const std::exception&) {
      // Not fatal: the restart below still removes it.
    }
    if (!aside.empty() &&
        MoveFileExW(ToWide(path).c_str(), ToWide(aside).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      cleanup->push_back(files::BaseName(aside));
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
  if (error == kLeadsElsewhere)
    removal.Failed("uninstaller", path + ": it leads elsewhere now, so it was left alone");
  else
    removal.Fail("uninstaller", path, error);
}

// What the installation in a folder consists of: from the list setup kept
// there, or, for an installation recorded before setup kept one, the files
// every installation has.
struct Contents {
  std::vector<std::string> files;    // full paths, the uninstaller apart
  std::string uninstaller;           // full path; "" when not listed
  std::string list;                  // the list's own path; "" when none was read
  std::vector<std::string> folders;  // to remove where empty after the folder's files, innermost first
  std::vector<std::string> parents;  // the same for the folders setup created above it
  std::vector<std::string> shortcuts;  // where the list says setup saved them
};

// The list setup kept in folder, read through a handle that shares only
// reading, and at most kMaxInstallListBytes; nothing when there is none or it
// is not one (said in the log).
std::optional<InstallList> ReadInstallList(const std::string& folder, Reporter& r) {
  std::string path = JoinPath(folder, kInstallListName);
  std::string target;
  if (files::ResolvesElsewhere(path, &target)) {
    r.Step("install list", "ignored", path + " is a link to " + Quoted(target));
    return std::nullopt;
  }
  unique_hfile file(CreateFileW(ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) {
    DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
      r.Step("install list", "unreadable", path + ": " + files::SystemErrorText(error));
    return std::nullopt;
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size) || uint64_t(size.QuadPart) > kMaxInstallListBytes) {
    r.Step("install list", "unreadable", path + ": larger than any list setup writes");
    return std::nullopt;
  }
  std::string text(std::size_t(size.QuadPart), '\0');
  DWORD got = 0;
  if (!text.empty() && (!ReadFile(file.get(), &text[0], DWORD(text.size()), &got, nullptr) || got != text.size())) {
    r.Step("install list", "unreadable", path + ": " + files::LastErrorText());
    return std::nullopt;
  }
  std::optional<InstallList> list = ParseInstallList(text, folder);
  if (!list) r.Step("install list", "unreadable", path + ": not a list setup wrote");
  if (list)
    for (const std::string& line : list->skipped) r.Step("install list", "skipped", line);
  return list;
}

Contents ReadContents(const std::string& folder, Reporter& r) {
  Contents contents;
  std::optional<InstallList> list = ReadInstallList(folder, r);
  std::vector<std::string> names = list ? list->files : InstalledFiles();
  if (list) {
    contents.list = JoinPath(folder, kInstallListName);
    r.Step("install list", "read", contents.list + ": " + std::to_string(list->files.size()) + " files");
  } else {
    r.Step("install list", "none", "removing the files every installation has");
  }
  // The list may name tens of thousands of files: each is compared through
  // its form, worked out once.
  const std::string list_name = SamePathForm(kInstallListName), uninstaller_name = SamePathForm(kUninstallerName);
  std::set<std::string> listed;
  // The files' folders below the installation folder, to go where they are
  // empty: each once, with its folded name for the order.
  std::map<std::string, std::string> subfolders;
  for (const std::string& name : names) {
    std::string relative = CanonicalPath(name);
    std::string relative_form = SamePathForm(relative);
    if (relative_form == list_name) continue;
    std::string path = JoinPath(folder, relative);
    if (relative_form == uninstaller_name) {
      contents.uninstaller = path;
      continue;
    }
    if (listed.insert(SamePathForm(path)).second) contents.files.push_back(path);
    for (std::size_t slash = relative.find('\\'); slash != std::string::npos; slash = relative.find('\\', slash + 1)) {
      std::string sub = JoinPath(folder, relative.substr(0, slash));
      if (subfolders.find(sub) == subfolders.end()) subfolders.emplace(sub, files::FoldName(sub));
    }
  }
  std::vector<const std::pair<const std::string, std::string>*> innermost_first;
  for (const auto& sub : subfolders) innermost_first.push_back(&sub);
  std::sort(innermost_first.begin(), innermost_first.end(), [](const auto* a, const auto* b) {
    return a->first.size() != b->first.size() ? a->first.size() > b->first.size() : a->second < b->second;
  });
  for (const auto* sub : innermost_first)
    if (contents.folders.empty() || !SamePath(contents.folders.back(), sub->first))
      contents.folders.push_back(sub->first);
  if (list) {
    // Outermost first in the list; the installation folder itself is
    // removed as every installation's is.
    for (auto it = list->folders.rbegin(); it != list->folders.rend(); ++it)
      if (!SamePath(*it, folder)) contents.parents.push_back(Canonical(*it));
    contents.shortcuts = list->shortcuts;
  }
  return contents;
}

// What stands in the way of deleting the files of the installation: a path
// that would take a deletion elsewhere (the path itself or one of its
// folders below the installation folder is a link, a junction, or under
// Wine a Unix symbolic link), or another process holding a file open (the
// running program, for instance). With thousands of files each folder's own
// place is found once (the judge's), each folder below the installation
// folder is judged once for all the paths in it, and a plain file that
// nobody holds is told by one open.
class FileCheck {
 public:
  FileCheck(const std::string& folder, files::LinkJudge& judge) : folder_(folder), judge_(judge) {}

  // Sets *link and *target.
  bool LeadsElsewhere(const std::string& path, std::string* link, std::string* target) {
    if (FolderLeadsElsewhere(path, link, target)) return true;
    if (!judge_.ResolvesElsewhere(path, target)) return false;
    *link = path;
    return true;
  }

  enum class State { Ours, Elsewhere, InUse };
  // Elsewhere sets *link and *target.
  State Check(const std::string& path, std::string* link, std::string* target) {
    if (FolderLeadsElsewhere(path, link, target)) return State::Elsewhere;
    // Opened as itself and shared with no one: the file the path names, and
    // no one else has it open. Anything else (a link, a folder, a file held
    // or denied to us) is told the slower way.
    files::OwnEntry alone = files::OpenOwnEntry(path, GENERIC_READ | GENERIC_WRITE, 0, judge_);
    if (alone.reach == files::Reach::Done && !alone.folder) return State::Ours;
    alone.handle.reset();
    if (judge_.ResolvesElsewhere(path, target)) {
      *link = path;
      return State::Elsewhere;
    }
    return InUse(path) ? State::InUse : State::Ours;
  }

 private:
  bool FolderLeadsElsewhere(const std::string& path, std::string* link, std::string* target) {
    std::string relative = path.substr(std::min(path.size(), folder_.size() + 1));
    for (std::size_t slash = relative.find('\\'); slash != std::string::npos; slash = relative.find('\\', slash + 1)) {
      std::string step = JoinPath(folder_, relative.substr(0, slash));
      auto judged = steps_.find(step);
      if (judged == steps_.end()) {
        std::string where;
        bool elsewhere = judge_.ResolvesElsewhere(step, &where);
        judged = steps_.emplace(step, elsewhere ? std::optional<std::string>(where) : std::nullopt).first;
      }
      if (judged->second) {
        *link = step;
        *target = *judged->second;
        return true;
      }
    }
    return false;
  }

  std::string folder_;
  files::LinkJudge& judge_;
  std::map<std::string, std::optional<std::string>> steps_;  // where each folder leads, when elsewhere
};

struct Checked {
  FileCheck::State state = FileCheck::State::Ours;
  std::string link, target;  // Elsewhere: the link on the way, where it leads
};

// FileCheck::Check for each of the paths, on several threads
// (kFilesPerThread), each with a judge of its own. A file one of them found
// in use is asked again once no check holds any file: two names of one file
// (hard links) may have been checked at the same time.
std::vector<Checked> CheckFiles(const std::string& folder, const std::vector<std::string>& paths) {
  std::vector<Checked> checked(paths.size());
  threads::ForRanges(paths.size(), kFilesPerThread, [&](std::size_t begin, std::size_t end) {
    files::LinkJudge own;
    FileCheck check(folder, own);
    for (std::size_t i = begin; i < end; ++i)
      checked[i].state = check.Check(paths[i], &checked[i].link, &checked[i].target);
  });
  for (std::size_t i = 0; i < paths.size(); ++i)
    if (checked[i].state == FileCheck::State::InUse && !InUse(paths[i])) checked[i].state = FileCheck::State::Ours;
  return checked;
}

// The names left in a folder, "." and ".." apart.
std::vector<std::string> EntriesOf(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(ToWide(JoinPath(folder, "*")).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    std::string name = ToUtf8(found.cFileName);
    if (name != "." && name != "..") names.push_back(JoinPath(folder, name));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

// Removes an emptied folder; one that is not empty, is a link or a folder of
// the system stays. True when it is gone.
bool RemoveEmptyFolder(const std::string& path, const SystemFolders& system, Removal& removal, Reporter& r) {
  std::string target;
  if (removal.judge.ResolvesElsewhere(path, &target)) {
    r.Step("folder", "kept", path + " is a link to " + Quoted(target));
    return false;
  }
  if (CheckFolder(path, system) != FolderVerdict::Ok) {
    r.Step("folder", "kept", path + " is a folder of the system");
    return false;
  }
  if (RemoveDirectoryW(ToWide(path).c_str())) {
    r.Step("folder", "removed", path);
    return true;
  }
  DWORD error = GetLastError();
  if (error == ERROR_DIR_NOT_EMPTY)
    r.Step("folder", "kept", path + " holds other files");
  else if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
    removal.Fail("folder", path, error);
  return false;
}

// Second stage, in the working folder: remove the installation in folder.
// work is the working folder (""when this program is not a copy in one); the
// names of what is to be deleted with it go into *cleanup.
Result RemoveInstallation(const std::string& folder, InstallScope scope, const std::string& work, Reporter& r,
                          std::vector<std::string>* cleanup) {
  // Read before anything asks the shell for its folders: that rewrites the
  // key setup read them from.
  std::vector<std::string> links = ShortcutPlaces(scope);
  const ScopeRoots roots = RootsOf(scope);
  Record record = ReadRecord(roots);
  FolderFacts facts = GatherFacts(record, folder);
  Target target = CheckTarget(record, facts);
  if (target != Target::Ok) return ReportTarget(target, record, folder, r);
  r.Step("check", "installed", folder);

  Contents contents = ReadContents(folder, r);
  std::vector<Checked> checked = CheckFiles(folder, contents.files);
  Removal removal(r);
  // Nothing is deleted through a link: such a path stays, and is reported.
  std::vector<std::string> files, kept_links;  // kept_links: "<link> is a link to "<target>""
  std::set<std::string> link_paths;            // the links themselves, as SamePath compares them
  auto keep_link = [&](const std::string& link, const std::string& where) {
    if (link_paths.insert(SamePathForm(link)).second) kept_links.push_back(link + " is a link to " + Quoted(where));
  };
  // The uninstaller itself may still run (see RemoveUninstaller).
  std::vector<std::string> busy;
  for (std::size_t i = 0; i < checked.size(); ++i) {
    const std::string& path = contents.files[i];
    const Checked& c = checked[i];
    if (c.state == FileCheck::State::Elsewhere) {
      keep_link(c.link, c.target);
      r.Step("link", "kept", path + ": " + c.link + " is a link to " + Quoted(c.target));
    } else {
      (c.state == FileCheck::State::InUse ? busy : files).push_back(path);
    }
  }
  if (!busy.empty()) {
    r.Step("files in use", "failed", Joined(busy));
    r.Tell("KIV Quindex 2.0 cannot be removed while these files are in use:\r\n\r\n" + Lines(busy) +
               "\r\nClose KIV Quindex and run the uninstaller again. " + kNothingRemoved,
           MB_ICONERROR);
    return {kExitFailed, "failed"};
  }

  // The product's files first: while one of them stays, so do the
  // uninstaller and every record, and the removal can simply be run again.
  removal.Files("file", files);
  if (!removal.ok()) {
    r.Tell("KIV Quindex 2.0 was not removed completely. These files could not be deleted:\r\n\r\n" +
               Lines(removal.failures()) +
               "\r\nThe uninstaller and the product's registration were kept: close the programs that use these "
               "files and run the uninstaller again.",
           MB_ICONERROR);
    return {kExitFailed, "failed"};
  }
  // What a stopped setup left: gone now, or at the next restart when some
  // program holds it.
  for (const std::string& path : TUndoLog::LeftoversIn(folder)) {
    std::string where;
    if (removal.judge.ResolvesElsewhere(path, &where)) {
      keep_link(path, where);
      r.Step("link", "kept", path + " is a link to " + Quoted(where));
      continue;
    }
    DWORD error = DeleteOurFile(path, removal.judge);
    if (error == ERROR_SUCCESS)
      r.Step("temporary file", "removed", path);
    else if (error == kLeadsElsewhere)
      r.Step("link", "kept", path + " leads elsewhere");
    else if (error != ERROR_FILE_NOT_FOUND && MoveFileExW(ToWide(path).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
      r.Step("temporary file", "pending restart", path);
  }

  std::string executable = JoinPath(folder, kExecutableName);
  {
    // No window of this thread's needs an apartment: the single-threaded
    // one would make a hidden window, and with it the process's first
    // connection to the display (a fifth of a second under Wine). The
    // shortcuts read as well from the multithreaded one.
    unique_couninitialize com(COINIT_MULTITHREADED);
    // Where the list says setup saved them: only where they may be.
    for (const std::string& listed : contents.shortcuts)
      if (std::none_of(links.begin(), links.end(), [&](const std::string& l) { return SamePath(l, listed); }))
        r.Step("install list", "skipped", listed + ": not where KIV Quindex puts its shortcuts");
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
    removal.Key(roots.classes_root, roots.ClassesKey(kFileType));
    removal.Value(roots.classes_root, roots.ClassesKey(kFileExtension), "");
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  } else if (!record.extension_type.empty()) {
    r.Step("association", "kept", std::string(kFileExtension) + " opens with " + Quoted(record.open_command));
  }
  if (AppPathIn(record, folder)) removal.Key(roots.records, kAppPathsKey);
  if (roots.records != HKEY_CURRENT_USER) removal.Value(roots.records, kProductKey, kVersionValue);
  // Both scopes write the current user's installed version: it goes with
  // the last of them.
  InstallScope other = scope == InstallScope::User ? InstallScope::Machine : InstallScope::User;
  if (ReadRecord(RootsOf(other)).uninstall_string.empty())
    removal.Value(HKEY_CURRENT_USER, kProductKey, kVersionValue);

  // Last the uninstaller, the list and the uninstall entry, so that a
  // failure above leaves a working uninstall command behind.
  bool complete = removal.ok();
  bool at_restart = false;
  std::string uninstaller = contents.uninstaller, link, where;
  if (!uninstaller.empty() && FileCheck(folder, removal.judge).LeadsElsewhere(uninstaller, &link, &where)) {
    // CheckTarget saw a plain file: it changed since. Left alone.
    keep_link(link, where);
    r.Step("link", "kept", link + " is a link to " + Quoted(where));
    uninstaller.clear();
  }
  if (complete && !uninstaller.empty()) RemoveUninstaller(uninstaller, work, removal, r, cleanup, &at_restart);
  if (complete && removal.ok() && !contents.list.empty()) removal.File("install list", contents.list);
  if (complete && removal.ok() && UninstallEntryIn(record, folder)) removal.Key(roots.records, kUninstallKey);

  bool folder_kept = false, only_links = false;
  if (removal.ok()) {
    for (const std::string& sub : contents.folders) RemoveEmptyFolder(sub, facts.system, removal, r);
    std::wstring wide = ToWide(folder);
    if (at_restart) {
      // Empty once the uninstaller has gone at the restart, in that order.
      if (MoveFileExW(wide.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) r.Step("folder", "pending restart", folder);
    } else if (RemoveDirectoryW(wide.c_str())) {
      r.Step("folder", "removed", folder);
      for (const std::string& parent : contents.parents)
        if (!RemoveEmptyFolder(parent, facts.system, removal, r)) break;
    } else {
      DWORD error = GetLastError();
      if (error == ERROR_DIR_NOT_EMPTY) {
        folder_kept = true;
        // Only links that were left alone, or files nobody listed?
        only_links = !link_paths.empty();
        for (const std::string& entry : EntriesOf(folder))
          if (link_paths.count(SamePathForm(entry)) == 0) only_links = false;
        r.Step("folder", "kept", folder + (only_links ? kKeptLinks : kKeptUserFiles));
      } else if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
        removal.Fail("folder", folder, error);
      }
    }
  }

  std::string left_alone;
  if (!kept_links.empty())
    left_alone = "\r\n\r\nThese lead elsewhere, so they and what they lead to were left alone:\r\n\r\n" +
                 Lines(kept_links);
  if (!removal.ok()) {
    r.Tell("KIV Quindex 2.0 was not removed completely. These items could not be removed:\r\n\r\n" +
               Lines(removal.failures()) +
               (complete ? std::string()
                         : std::string("\r\nThe uninstaller and its entry were kept so that you can "
                                       "run it again.")) +
               left_alone,
           MB_ICONERROR);
    return {kExitFailed, "failed"};
  }
  std::string text = kRemovedText;
  if (folder_kept)
    text += "\r\n\r\nThe folder " + Quoted(folder) + " was kept because it" + (only_links ? kKeptLinks : kKeptUserFiles) +
            ".";
  if (at_restart) text += "\r\n\r\nThe folder " + Quoted(folder) + " goes when Windows restarts.";
  text += left_alone;
  r.Tell(text, MB_ICONINFORMATION);
  return {kExitRemoved, "removed"};
}

Result RunCopy(const UninstallOptions& options, const std::string& folder, InstallScope scope, Reporter& r) {
  // With the GUI the first stage ends at once; wait for that, so that its
  // file can simply be deleted. Silent, it waits for this copy instead.
  if (options.original_process && !options.silent) {
    unique_handle_null original(OpenProcess(SYNCHRONIZE, FALSE, options.original_process));
    if (original) WaitForSingleObject(original.get(), kWaitForOriginalMs);
  }
  std::string temp = files::TempFolder();
  SetCurrentDirectoryW(ToWide(temp).c_str());
  std::string self = Canonical(ModulePath());
  // Only a copy in a working folder of ours deletes itself, with the folder.
  std::string work;
  std::vector<std::string> cleanup;
  if (work_folder::IsInside(self, Canonical(temp), kCopyPrefix)) {
    work = files::FolderOf(self);
    cleanup = {files::BaseName(self), work_folder::kLockName};
  }
  Result result = RemoveInstallation(folder, scope, work, r, &cleanup);
  DeleteWhenEnded(work, cleanup, r);
  return result;
}

// The ProductCode of the Windows Installer package (fspack msi) that
// installed the product in folder machine-wide; "" when setup installed it
// there, or nothing did.
std::string PackageProductCode(const std::string& folder) {
  std::string code = registry::ReadString(HKEY_LOCAL_MACHINE, kProductKey, kPackageProductCodeValue).text;
  if (!IsBracedGuid(code)) return {};
  std::string recorded = registry::ReadString(HKEY_LOCAL_MACHINE, kAppPathsKey, kAppFolderValue).text;
  return !recorded.empty() && SamePath(Canonical(recorded), folder) ? code : std::string();
}

// An installation of the package is removed by Windows Installer: this
// program runs "msiexec /x <code>" (with /qn for /S) and waits for it. It
// first moves its own file out of the package's way into a working folder
// of its own, which goes once this program has ended (DeleteWhenEnded):
// Windows Installer would leave a file in use for a restart. When the
// removal fails the file goes back.
Result HandOverToPackage(const UninstallOptions& options, const std::string& code, Reporter& r) {
  r.Step("check", "package", "installed from the Windows Installer package " + code);
  const std::string self = ModulePath(), temp = EnterTemporaryFolder(r);
  work_folder::Folder work;
  std::string moved;
  try {
    work = work_folder::Create(temp, kCopyPrefix);
    moved = ReserveMovedName(work.path);
  } catch (const std::exception& e) {
    r.Step("uninstaller", "in place", e.what());
  }
  bool aside = !moved.empty() &&
               MoveFileExW(ToWide(self).c_str(), ToWide(moved).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!moved.empty() && !aside) {
    r.Step("uninstaller", "in place", self + ": " + files::LastErrorText());
    files::Delete(moved);
  }

  std::vector<std::string> arguments = {"/x", code};
  if (options.silent) arguments.push_back("/qn");
  const std::string msiexec = JoinPath(SystemFolder(), "msiexec.exe");
  std::wstring command = ToWide(CommandLine(msiexec, arguments));
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  DWORD code_ended = 0;
  bool started = CreateProcessW(ToWide(msiexec).c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                                ToWide(temp).c_str(), &startup, &process) != 0;
  std::string failure = started ? std::string() : files::LastErrorText();
  if (started) {
    unique_handle_null process_handle(process.hProcess), thread_handle(process.hThread);
    AllowSetForegroundWindow(process.dwProcessId);
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &code_ended);
    r.Step("package", "ended", CommandLine(msiexec, arguments) + ": exit code " + std::to_string(code_ended));
  }
  // Windows Installer's codes: 0 done, 1602 cancelled, 1618 another
  // installation running, 3010 and 1641 done but asking for a restart,
  // which nothing of the product needs.
  bool removed = started && (code_ended == 0 || code_ended == ERROR_SUCCESS_REBOOT_REQUIRED ||
                             code_ended == ERROR_SUCCESS_REBOOT_INITIATED);
  std::vector<std::string> cleanup = {work_folder::kLockName};
  if (aside && !removed) {
    // Still installed: its uninstaller goes back (a repair of the package
    // restores it where that fails).
    if (!MoveFileExW(ToWide(moved).c_str(), ToWide(self).c_str(), 0))
      r.Step("uninstaller", "failed", moved + " could not go back to " + self + ": " + files::LastErrorText());
    aside = false;
  }
  if (aside) cleanup.push_back(files::BaseName(moved));
  if (!work.path.empty()) DeleteWhenEnded(work.path, cleanup, r);
  if (removed) return {kExitRemoved, "removed"};
  if (started && code_ended == ERROR_INSTALL_USEREXIT) return {kExitCancelled, "cancelled"};
  if (started && code_ended == ERROR_INSTALL_ALREADY_RUNNING) return {kExitBusy, "busy"};
  std::string text = started ? "Windows Installer could not remove KIV Quindex (exit code " +
                                   std::to_string(code_ended) + ")."
                             : "The uninstaller could not start Windows Installer (" + msiexec + "): " + failure;
  r.Step("package", "failed", text);
  r.Tell(text, MB_ICONERROR);
  return {kExitFailed, "failed"};
}

}  // namespace

int RunUninstaller(const std::vector<std::string>& args) {
  KeepShellFolders();  // before anything asks the shell, which rewrites them under Wine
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
    // One run at a time in each scope (runstate/run_lock.h), a killed run's
    // changes put back first. The copy runs under the lock its first stage
    // hands down, and only under that: a copy that anyone else started is
    // busy.
    std::string folder = Canonical(options.remove ? options.folder : files::FolderOf(ModulePath()));
    InstallScope scope = ScopeOf(folder);
    if (!options.remove && scope == InstallScope::Machine) {
      if (std::string code = PackageProductCode(folder); !code.empty()) {
        Result result = HandOverToPackage(options, code, r);
        return r.Finish(result.code, result.outcome);
      }
    }
    auto step = [&r](const std::string& name, const std::string& outcome, const std::string& detail) {
      r.Step(name, outcome, detail);
    };
    TRunLock lock = options.remove ? TRunLock::Inherited(scope, options.lock_handle, step) : BeginRun(scope, step);
    if (!lock.failure().empty()) {
      r.Step("lock", "failed", lock.failure());
      r.Tell(lock.failure(), MB_ICONERROR);
      return r.Finish(kExitFailed, "failed");
    }
    if (!lock.held()) {
      r.Step("lock", "busy", kBusyText);
      r.Tell(kBusyText, MB_ICONERROR);
      return r.Finish(kExitBusy, "busy");
    }
    // Holding the lock its first stage handed down. Silent, a first stage
    // that has ended (killed) no longer waits: the copy's caller gets its
    // code.
    if (options.remove && (!options.silent || StillRuns(options.original_process))) r.LeaveEndToFirstStage();
    Result result = options.remove ? RunCopy(options, folder, scope, r) : StartRemoval(options, folder, scope, lock, r);
    return r.Finish(result.code, result.outcome);
  } catch (const std::exception& e) {
    std::string text = std::string("The uninstaller stopped: ") + e.what();
    r.Step("error", "failed", text);
    r.Tell(text, MB_ICONERROR);
    return r.Finish(kExitFailed, "failed");
  }
}

}  // namespace kiv
