// The run lock and the state folders (run_lock.h).
#include "runstate/run_lock.h"

#include <shlobj.h>

#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/win/own_entry.h"
#include "platform/win/registry.h"
#include "platform/win/text.h"
#include "runstate/trust.h"
#include "runstate/undo_log.h"

namespace {

constexpr const char* kProductFolder = "KIV Quindex";
constexpr const char* kStateFolder = "Setup";
constexpr const char* kLockName = "run.lock";
constexpr const char* kJournalName = "journal.txt";
// Another run may make or move what a run looks at meanwhile: each entry is
// looked at again a few times before the run gives up.
constexpr int kClaimAttempts = 8;
constexpr int kAsideNames = 100;

std::string Join(const std::string& folder, const std::string& name) { return kiv::JoinPath(folder, name); }

// The folder a scope's state folders go in; "" when the system names none.
// Read where the system keeps it, the machine's under HKEY_LOCAL_MACHINE,
// rather than asked of the shell: the lock is taken before the splash
// shows, and loading the shell's library would hold the splash back. The
// shell is asked only when the registry has no answer.
std::string BaseFolder(kiv::InstallScope scope) {
  bool user = scope == kiv::InstallScope::User;
  std::string folder =
      user ? registry::ReadString(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                                  "Local AppData").text
           : registry::ReadString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList",
                                  "ProgramData").text;
  wchar_t expanded[MAX_PATH];
  DWORD n = folder.empty() ? 0 : ExpandEnvironmentStringsW(text::ToWide(folder).c_str(), expanded, MAX_PATH);
  if (n > 1 && n <= MAX_PATH) return text::ToUtf8(expanded);
  if (FAILED(SHGetFolderPathW(nullptr, user ? CSIDL_LOCAL_APPDATA : CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT,
                              expanded)))
    return {};
  return text::ToUtf8(expanded);
}

std::string LinkText(const std::string& path, const std::string& target) {
  return Format("%s is a link to %s. Remove it, then try again.", path.c_str(),
                target.empty() ? "a place that cannot be found" : target.c_str());
}

// Moves what is at path aside, "<path>.refused-<n>", through a handle on the
// entry itself; false with why when it cannot.
bool MoveAside(const std::string& path, files::LinkJudge& judge, std::string* aside, std::string* why) {
  files::OwnEntry entry =
      files::OpenOwnEntry(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, judge);
  if (entry.reach == files::Reach::Missing) return true;  // gone meanwhile
  if (entry.reach == files::Reach::Failed) {
    *why = files::SystemErrorText(entry.error);
    return false;
  }
  if (entry.reach == files::Reach::Elsewhere && !entry.link_itself) {
    *why = LinkText(path, entry.target);
    return false;
  }
  *aside = files::RenameToFreeName(
      entry.handle.get(), [&path](int n) { return Format("%s.refused-%d", path.c_str(), n); }, kAsideNames);
  if (aside->empty()) *why = files::LastErrorText();
  return !aside->empty();
}

// Opens the folder at path as the scope's own, held without sharing
// deletion, making it when missing (with descriptor; null: inherited) and
// moving aside whatever is there that fails the rule. Null, with *failure
// set, when no such folder can be had.
unique_hfile Claim(const std::string& path, const trust::Writers& writers, PSECURITY_DESCRIPTOR descriptor,
                   const StateReport& report, std::string* failure) {
  files::LinkJudge judge;
  for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
    files::OwnEntry entry = files::OpenOwnEntry(path, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE, judge);
    if (entry.reach == files::Reach::Missing) {
      SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
      if (CreateDirectoryW(text::ToWide(path).c_str(), descriptor ? &attributes : nullptr) ||
          GetLastError() == ERROR_ALREADY_EXISTS)
        continue;
      *failure = Format("Cannot create the folder \"%s\". %s", path.c_str(), files::LastErrorText().c_str());
      return {};
    }
    if (entry.reach == files::Reach::Failed) {
      *failure = Format("Cannot open the folder \"%s\". %s", path.c_str(), files::SystemErrorText(entry.error).c_str());
      return {};
    }
    std::string why;
    if (entry.reach == files::Reach::Elsewhere) {
      if (!entry.link_itself) {
        *failure = LinkText(path, entry.target);
        return {};
      }
      why = "it is a link to " + entry.target;
    } else if (!entry.folder) {
      why = "it is a file, not a folder";
    } else {
      std::string who;
      trust::Verdict verdict = trust::JudgeHandle(entry.handle.get(), writers, &who);
      if (verdict == trust::Verdict::Trusted) return std::move(entry.handle);
      why = trust::Explain(verdict, who);
    }
    entry.handle.reset();
    std::string aside, reason;
    if (!MoveAside(path, judge, &aside, &reason)) {
      *failure = Format("\"%s\" is not setup's own (%s), and it cannot be moved aside: %s", path.c_str(), why.c_str(),
                        reason.c_str());
      return {};
    }
    if (report && !aside.empty())
      report("state", "refused", Format("%s: %s; moved to %s", path.c_str(), why.c_str(), aside.c_str()));
  }
  *failure = Format("The folder \"%s\" keeps changing while setup makes it its own.", path.c_str());
  return {};
}

}  // namespace

std::string TRunLock::JournalPath() const { return folder_.empty() ? std::string() : Join(folder_, kJournalName); }

namespace {

// The state folders of scope, claimed into lock's folders; false, with the
// failure, when they cannot be had.
bool ClaimFolders(kiv::InstallScope scope, const StateReport& report, std::vector<unique_hfile>* held,
                  std::string* folder, std::string* failure) {
  std::string base = BaseFolder(scope);
  if (base.empty()) {
    *failure = "The system names no folder for the journal of setup.";
    return false;
  }
  trust::Writers writers = trust::Writers::For(scope);
  unique_localmem descriptor;
  if (scope == kiv::InstallScope::Machine && !(descriptor = trust::ProtectedDescriptor())) {
    *failure = "Cannot make the rights of the folder for the journal of setup. " + files::LastErrorText();
    return false;
  }
  std::string product = Join(base, kProductFolder), state = Join(product, kStateFolder);
  for (const std::string& path : {product, state}) {
    unique_hfile handle = Claim(path, writers, descriptor.get(), report, failure);
    if (!handle) return false;
    held->push_back(std::move(handle));
  }
  *folder = state;
  return true;
}

}  // namespace

TRunLock TRunLock::Take(kiv::InstallScope scope, const StateReport& report) {
  TRunLock lock;
  lock.scope_ = scope;
  if (!ClaimFolders(scope, report, &lock.folders_, &lock.folder_, &lock.failure_)) return lock;
  std::string path = Join(lock.folder_, kLockName);
  files::LinkJudge judge;
  for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
    files::OwnEntry entry = files::OpenOwnEntry(path, GENERIC_READ | GENERIC_WRITE, 0, judge);
    if (entry.reach == files::Reach::Done && !entry.folder) {
      lock.file_ = std::move(entry.handle);
      return lock;
    }
    DWORD error = entry.error;
    if (entry.reach == files::Reach::Missing) {
      // Made new, never through anything of its name.
      lock.file_.reset(CreateFileW(text::ToWide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
      if (lock.file_) return lock;
      error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
    }
    if (entry.reach == files::Reach::Missing || entry.reach == files::Reach::Failed) {
      if (error == ERROR_SHARING_VIOLATION) return lock;  // another run holds it
      lock.failure_ = Format("Cannot open \"%s\". %s", path.c_str(), files::SystemErrorText(error).c_str());
      return lock;
    }
    // A link or a folder in the run's own folder: not followed.
    std::string aside, reason;
    entry.handle.reset();
    if (!MoveAside(path, judge, &aside, &reason)) {
      lock.failure_ = Format("\"%s\" is not setup's lock, and it cannot be moved aside: %s", path.c_str(), reason.c_str());
      return lock;
    }
    if (report && !aside.empty())
      report("state", "refused", Format("%s is not a file of setup's; moved to %s", path.c_str(), aside.c_str()));
  }
  lock.failure_ = Format("The lock \"%s\" keeps changing while setup takes it.", path.c_str());
  return lock;
}

TRunLock TRunLock::Inherited(kiv::InstallScope scope, uintptr_t handle, const StateReport& report) {
  TRunLock lock;
  lock.scope_ = scope;
  if (!ClaimFolders(scope, report, &lock.folders_, &lock.folder_, &lock.failure_)) return lock;
  HANDLE given = reinterpret_cast<HANDLE>(handle);
  std::string path = Join(lock.folder_, kLockName);
  files::LinkJudge judge;
  // The handle must be on the lock file itself, and whoever holds that must
  // share nothing: a handle anyone could have opened is no proof.
  if (!given || GetFileType(given) != FILE_TYPE_DISK) return lock;
  std::string reached = files::FinalPath(given), place = judge.FinalPathOf(lock.folder_);
  if (reached.empty() || place.empty() || files::FoldName(reached) != files::FoldName(Join(place, kLockName)))
    return lock;
  unique_hfile probe(CreateFileW(text::ToWide(path).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (probe || GetLastError() != ERROR_SHARING_VIOLATION) return lock;
  // Held by this program alone: what it starts in turn does not inherit it.
  SetHandleInformation(given, HANDLE_FLAG_INHERIT, 0);
  lock.file_.reset(given);
  return lock;
}

void RecoverKilledRun(const TRunLock& lock, const StateReport& step) {
  Recovery recovery = RecoverJournal(lock.JournalPath(), trust::Writers::For(lock.scope()),
                                     [&lock] { return ProductPlaces(lock.scope()); });
  if (!recovery.found) return;
  std::string kept = recovery.kept.empty() ? std::string() : "; kept as " + recovery.kept;
  if (!recovery.refused.empty()) {
    step("recover", "refused", recovery.refused + kept);
    if (recovery.blocked) throw EInOutError(recovery.refused);
    return;
  }
  if (!recovery.failed.empty()) {
    std::string left;
    for (const std::string& item : recovery.failed) {
      left += "\r\n    ";
      left += item;
    }
    step("recover", "failed", left + kept);
    std::string journal =
        recovery.kept.empty() ? std::string() : Format("\r\n\r\nIts journal is kept as %s.", recovery.kept.c_str());
    throw EUndoIncomplete(Format("An earlier installation of KIV Quindex was cut off, and these of its changes could "
                                 "not be undone:%s%s",
                                 left.c_str(), journal.c_str()));
  }
  for (const std::string& held : recovery.at_restart)
    step("recover", "pending restart",
         Format("%s is held by another program: it is deleted when Windows restarts", held.c_str()));
  step("recover", recovery.committed ? "finished" : "ok",
       recovery.committed ? "the commit of an installation that was cut off was completed"
                          : "the changes of an installation that was cut off were undone");
}

TRunLock BeginRun(kiv::InstallScope scope, const StateReport& step) {
  TRunLock lock = TRunLock::Take(scope, step);
  if (lock.held()) RecoverKilledRun(lock, step);
  return lock;
}
