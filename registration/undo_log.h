// What an install changed, and how to put it back. Every change is recorded
// before it is made, together with what undoes it; Rollback runs those in the
// reverse order, Commit forgets them and runs what success needs (deleting the
// files that were moved aside). A log that is neither committed nor rolled
// back when it is destroyed rolls back.
//
// Files that are replaced are moved aside in their own folder (same volume, so
// a rename) under the names "~kqold<n>.tmp"; a run that was killed leaves such
// names behind, and IsLeftoverName recognises them (with the install's new
// files "~kqnew<n>.tmp" and the zip library's "~kqzip<n>.tmp") so that the
// next run can remove them before it starts.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

class TUndoLog {
 public:
  TUndoLog() = default;
  ~TUndoLog();
  TUndoLog(const TUndoLog&) = delete;
  TUndoLog& operator=(const TUndoLog&) = delete;

  // Before a registry value is written: keeps its data, or that it was
  // missing; when its key (or a parent below the root) is missing too, the
  // topmost missing key goes again on rollback.
  void KeepRegistryValue(HKEY root, const std::string& key, const std::string& name);

  // Before a file at path is replaced: when there is one, it is moved aside
  // now and comes back on rollback; on commit it is deleted. Raises
  // EInOutError when it cannot be moved.
  void MoveAside(const std::string& path);

  // Before a small file (a shortcut) is written in place: keeps its bytes, or
  // that it was missing, and puts them back on rollback.
  void KeepFileBytes(const std::string& path);

  // A file or an empty folder that this install made; removed on rollback.
  void CreatedFile(const std::string& path);
  void CreatedFolder(const std::string& path);

  void OnRollback(std::function<void()> undo);
  void OnCommit(std::function<void()> action);

  // Forgets the undo steps and runs the commit actions; a commit action that
  // fails is skipped (the installation is complete either way).
  void Commit();
  // Runs every undo step in reverse order, each on its own: one that fails
  // does not stop the others. Returns what could not be undone (empty when
  // everything is as it was).
  std::vector<std::string> Rollback() noexcept;

  // The n-th temporary name "~kqnew<n>.tmp" in folder, for a file that is
  // written first and renamed into place when complete.
  static std::string NewFileName(const std::string& folder, int n);
  // "~kqold<n>.tmp", "~kqnew<n>.tmp" and "~kqzip<n>.tmp": temporary names of
  // an install.
  static bool IsLeftoverName(const std::string& name);

 private:
  struct Step {
    std::string what;  // for the report when it fails
    std::function<void()> undo;
  };
  std::vector<Step> undo_;
  std::vector<std::function<void()>> commit_;
  unsigned next_aside_ = 0;  // the number of the next name MoveAside tries
};
