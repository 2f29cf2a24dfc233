/*
 * Builds the undo log from closures: every recording method pushes a step that owns copies of the
 * paths, keys or bytes it needs onto undo_, and MoveAside also queues a deletion on commit_.
 * Because the old state is read at the moment of the call, a value or file has to be recorded
 * before it is written. Commit and Rollback each empty both lists, so whichever runs first settles
 * what was recorded up to then. The destructor falls back on Rollback while undo steps remain.
 */
#include "registration/undo_log.h"

#include <memory>

#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/streams.h"
#include "platform/win/registry.h"
#include "platform/win/text.h"
#include "product/install_record.h"

namespace {

// Bounds the tries of one MoveAside call, not the files one log can move.
constexpr int kMaxAsideNames = 1000;
// Names kiv::IsSetupTemporaryName knows.
const char kAsidePrefix[] = "~kqold";
const char kNewPrefix[] = "~kqnew";
const char kTempSuffix[] = ".tmp";

std::string RootName(HKEY root) {
  if (root == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE\\";
  if (root == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER\\";
  if (root == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT\\";
  return "";
}

// Used inside undo steps: the exception it throws is what Rollback catches and turns into a line
// of its result.
void Check(LONG status, const std::string& what) {
  if (status != ERROR_SUCCESS) throw EInOutError(what + ": " + files::SystemErrorText(DWORD(status)));
}

bool Move(const std::string& from, const std::string& to, DWORD flags) {
  return MoveFileExW(text::ToWide(from).c_str(), text::ToWide(to).c_str(), flags) != 0;
}

}  // namespace

// Rollback is noexcept, so nothing escapes the destructor, but its list of failures is lost here;
// a caller who wants it calls Rollback itself.
TUndoLog::~TUndoLog() {
  if (!undo_.empty()) Rollback();
}

void TUndoLog::KeepRegistryValue(HKEY root, const std::string& key, const std::string& name) {
  // The topmost key of the path that is missing: deleting it takes every key
  // the write will make.
  for (size_t end = key.find('\\'); ; end = key.find('\\', end + 1)) {
    // On the last pass end is npos and the prefix is the whole key. For "Software\A\B" the passes
    // test "Software", "Software\A" and "Software\A\B"; if "Software\A" is the first one missing,
    // that is the key rollback deletes.
    std::string prefix = key.substr(0, end);
    if (!registry::KeyExists(root, prefix)) {
      undo_.push_back({RootName(root) + prefix, [root, prefix] {
                         Check(registry::DeleteKey(root, prefix), RootName(root) + prefix);
                       }});
      // No step for the value itself: it disappears with the key.
      return;
    }
    if (end == std::string::npos) break;
  }
  std::string what = RootName(root) + key + (name.empty() ? " (default value)" : "\\" + name);
  // The raw form carries the registry type with the bytes, so an old value that was not REG_SZ
  // comes back with its own type.
  if (std::optional<registry::RawValue> old = registry::ReadRaw(root, key, name)) {
    undo_.push_back({what, [root, key, name, what, value = *old] {
                       Check(registry::WriteRaw(root, key, name, value), what);
                     }});
  } else {
    undo_.push_back({what, [root, key, name, what] { Check(registry::DeleteValue(root, key, name), what); }});
  }
}

void TUndoLog::MoveAside(const std::string& path) {
  std::string folder = files::FolderOf(path);
  // The numbers go on from the last name taken: each file tries a bounded
  // number of names, however many were moved aside before it.
  for (int tries = 0; tries < kMaxAsideNames; ++tries) {
    // The counter advances on failed tries too. If "~kqold0.tmp" is taken, the move goes to
    // "~kqold1.tmp" and the next file starts at 2.
    std::string aside = folder + "\\" + kAsidePrefix + std::to_string(next_aside_++) + kTempSuffix;
    // No MOVEFILE_REPLACE_EXISTING: a name in use moves on.
    if (Move(path, aside, 0)) {
      // Recorded only after the rename has succeeded, so a failed move leaves no step behind.
      undo_.push_back({path, [path, aside] {
                         // By the time of a rollback the new file may already stand at path, so
                         // this move has to replace it.
                         if (!Move(aside, path, MOVEFILE_REPLACE_EXISTING))
                           throw EInOutError(path + ": " + files::LastErrorText());
                       }});
      // Until commit the aside file is the only copy of the old one, so its deletion has to wait.
      commit_.push_back([aside] { files::Delete(aside); });
      return;
    }
    DWORD error = GetLastError();
    // No step is recorded in this case, so a file then made at path is removed on rollback only if
    // the caller also records it with CreatedFile.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return;  // nothing to move
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS)
      throw EInOutError(Format("Cannot replace %s: %s", path.c_str(), files::SystemErrorText(error).c_str()));
  }
  throw EInOutError(Format("Cannot replace %s: no free temporary name in its folder", path.c_str()));
}

void TUndoLog::KeepFileBytes(const std::string& path) {
  if (!files::Exists(path)) {
    CreatedFile(path);
    return;
  }
  // std::function copies its closure; through the shared pointer those copies share one buffer
  // instead of duplicating the file's bytes.
  auto bytes = std::make_shared<TMemoryStream>();
  {
    TFileStream file(path, FileMode::OpenRead);
    bytes->CopyFrom(file, file.Size());
  }
  undo_.push_back({path, [path, bytes] {
                     TFileStream file(path, FileMode::Create);
                     file.WriteBuffer(bytes->Bytes().data(), bytes->Bytes().size());
                   }});
}

void TUndoLog::CreatedFile(const std::string& path) {
  undo_.push_back({path, [path] {
                     if (!files::Delete(path)) throw EInOutError(path + ": " + files::LastErrorText());
                   }});
}

void TUndoLog::CreatedFolder(const std::string& path) {
  // RemoveDirectoryW takes only an empty folder. Record the folder before what is put into it, so
  // that the reverse order empties it first. A folder that is already gone counts as undone.
  undo_.push_back({path, [path] {
                     if (!RemoveDirectoryW(text::ToWide(path).c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
                       throw EInOutError(path + ": " + files::LastErrorText());
                   }});
}

void TUndoLog::OnRollback(std::function<void()> undo) { undo_.push_back({"", std::move(undo)}); }

void TUndoLog::OnCommit(std::function<void()> action) { commit_.push_back(std::move(action)); }

void TUndoLog::Commit() {
  // Cleared before the actions run, so the destructor finds nothing to roll back once the commit
  // has begun.
  undo_.clear();
  std::vector<std::function<void()>> actions;
  actions.swap(commit_);
  for (auto& action : actions) {
    try {
      action();
    } catch (const std::exception&) {
    }
  }
}

std::vector<std::string> TUndoLog::Rollback() noexcept {
  std::vector<std::string> failed;
  std::vector<Step> steps;
  steps.swap(undo_);
  // These actions delete the files moved aside, which the steps below are about to rename back.
  commit_.clear();
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    try {
      step->undo();
    } catch (const std::exception& e) {
      // The message is all the caller gets, so a new undo step should name its path or key in the
      // exception it throws.
      failed.push_back(e.what());
    }
  }
  return failed;
}

std::string TUndoLog::NewFileName(const std::string& folder, int n) {
  return folder + "\\" + kNewPrefix + std::to_string(n) + kTempSuffix;
}

bool TUndoLog::IsLeftoverName(const std::string& name) { return kiv::IsSetupTemporaryName(name); }
