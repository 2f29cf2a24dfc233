// What an install changed, and how to put it back. Every change is recorded
// before it is made, as a record that says what undoes it; Rollback undoes
// the records in reverse order, Commit forgets them and does what success
// needs (deleting the files that were moved aside, removing emptied folders).
// A log that is neither committed nor rolled back when it is destroyed rolls
// back.
//
// A log opened on a journal also writes every record to that file, written
// through and flushed before the change it covers is made; records announced
// together (a batch of files) take one flush. The journal's format, and the
// places a journal may touch, are in runstate/journal_places.h. A run that
// is killed leaves the journal behind in its scope's state folder
// (runstate/run_lock.h), and the next run of that scope, holding the run
// lock, hands it to RecoverJournal, which undoes it with the same code as
// Rollback, or, when the run had committed, finishes the commit. Every file
// is deleted or moved back only through a handle that reached it
// (files::LinkJudge), never through a link.
//
// Files that are replaced are moved aside in their own folder (same volume, so
// a rename) under the names "~kqold<n>.tmp". New files are created under
// their own names, which a "replace" record with no aside covers; only the zip
// library writes a file that replaces another under a temporary name first,
// "~kqzip<n>.tmp". IsLeftoverName recognises those and "~kqnew<n>.tmp", the
// new files of setup programs before this one.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/function_ref.h"
#include "runstate/journal_places.h"
#include "runstate/trust.h"

class TFileStream;

class TUndoLog {
 public:
  // Only in memory (tests, and the benchmark's figure without a journal).
  TUndoLog();
  // Also on disk: creates the journal at journal_path (in the state folder
  // the run lock holds), as a new file, never through anything of that name
  // (RecoverJournal has handled what was there), and records first the
  // installation folder and, for a move, the earlier folder. Raises
  // EInOutError when it cannot be made.
  TUndoLog(const std::string& journal_path, const std::string& installation, const std::string& earlier = "");
  ~TUndoLog();
  TUndoLog(const TUndoLog&) = delete;
  TUndoLog& operator=(const TUndoLog&) = delete;

  // Before a registry value is written: keeps its data, or that it was
  // missing; when its key (or a parent below the root) is missing too, each
  // missing key is removed again on rollback once it is empty.
  void KeepRegistryValue(HKEY root, const std::string& key, const std::string& name) {
    KeepRegistryValues({{root, key, name}});
  }
  // The same for several values, in one journal batch flushed before the
  // first of them is written.
  struct RegistryName {
    HKEY root;
    std::string key, name;
  };
  void KeepRegistryValues(const std::vector<RegistryName>& values);

  // Before files at paths are replaced or removed: each one there is moved
  // aside now and comes back on rollback; on commit it is deleted. Each one
  // not there is deleted again on rollback (what the install then puts there
  // is its own). One journal record batch for them all, flushed before the
  // first move. Raises EInOutError naming the file when one cannot be moved.
  // listing, when given, says what is in its folder (the paths and the names
  // chosen beside them) without a lookup each: a file that it does not know
  // of is taken as not there.
  void MoveAside(const std::vector<std::string>& paths, const files::FolderListing& listing = files::FolderListing());
  void MoveAside(const std::string& path) { MoveAside(std::vector<std::string>{path}); }

  // Before a small file (a shortcut) is written in place: keeps its bytes, or
  // that it was missing, and puts them back on rollback.
  void KeepFileBytes(const std::string& path);

  // Before the folders (outermost first) are made: removed on rollback when
  // empty.
  void CreatingFolders(const std::vector<std::string>& folders);
  // On commit, removes the folders when empty (innermost first, as given in
  // reverse).
  void RemoveFoldersOnCommit(const std::vector<std::string>& folders);
  // On rollback, deletes the install's and the zip library's temporary names
  // in folder (never through a link).
  void SweepOnRollback(const std::string& folder);

  // Undo steps that leave nothing on disk to put back (the current folder,
  // a notice to the shell): in memory only.
  void OnRollback(std::function<void()> undo);
  // Steps to run once a commit is done, in the order given (a report of what
  // it did); in memory only. A step that raises is passed over: the
  // installation is complete either way.
  void OnCommit(std::function<void()> step);

  // Marks the journal committed, forgets the undo steps and does the commit
  // (deletes moved-aside files, read-only ones too, then removes emptied
  // folders). A file that another process holds stays, and so does the
  // journal, so that the next start deletes it. The installation is complete
  // either way.
  void Commit();
  // Undoes every record in reverse order, each on its own: one that fails
  // does not stop the others. Returns what could not be undone (empty when
  // everything is as it was). The journal is deleted when nothing failed.
  std::vector<std::string> Rollback() noexcept;

  // What a kill does to the log: the journal is closed where it stands and
  // nothing is undone or committed. For tests of the recovery.
  void Abandon();

  // True once a change has been recorded (something may have changed).
  bool Changed() const { return !records_.empty(); }

  // "~kqold<n>.tmp", "~kqnew<n>.tmp" and "~kqzip<n>.tmp": temporary names of
  // an install.
  static bool IsLeftoverName(const std::string& name);
  // The files in folder with such names (none when it cannot be listed).
  static std::vector<std::string> LeftoversIn(const std::string& folder);

  using Record = journal::Record;

 private:
  void Append(const std::vector<Record>& batch);

  std::vector<Record> records_;
  std::vector<std::function<void()>> memory_undo_;  // run before the records
  std::vector<std::function<void()>> after_commit_;
  std::unique_ptr<TFileStream> journal_;
  std::string journal_path_;
  unsigned next_aside_ = 0;  // the number of the next name MoveAside tries
};

// What RecoverJournal did.
struct Recovery {
  bool found = false;      // a journal was there
  bool committed = false;  // its run had committed: the commit was finished
  std::vector<std::string> failed;  // what could not be undone
  std::string refused;  // why it was not replayed ("" when it was): it may have been written by
                        // someone with fewer rights, or it touches more than the product's places
  bool blocked = false;  // refused, and left where it is: a Unix symbolic link under Wine
  std::string kept;      // where it was kept aside for the administrator ("" when it went)
  // Files a committed run moved aside that another process still holds:
  // deleted when Windows restarts.
  std::vector<std::string> at_restart;
};

// Puts back what the run that left the journal at path changed, or finishes
// its commit, and deletes the journal. Only while holding the run lock. The
// journal is opened as itself (files::OpenOwnEntry) and read through that
// handle; it is replayed only when writers could have written it alone
// (trust::JudgeHandle) and every record lies in places (made only when a
// journal is there: gathering them asks the system). One that fails that is
// not followed: it is renamed aside through its handle
// ("journal-refused-<n>.txt"), or left where it is when it is a link that
// cannot be renamed as itself. One that cannot be undone completely is kept
// aside as "journal-failed-<n>.txt", for the administrator, so that it stops
// no later run.
Recovery RecoverJournal(const std::string& path, const trust::Writers& writers,
                        FunctionRef<journal::Places()> places);

// The places a journal of a run of scope may touch (journal_places.h), from
// this system: the product's registry keys under the scope's roots, the
// user's (and for a machine-wide run the common) Start-menu and desktop
// folders, read from the registry before the system's folders are gathered
// (asking the shell for those rewrites the user's "Shell Folders" key under
// Wine); a per-user journal's installations lie in the user's
// "<local application data>\Programs".
journal::Places ProductPlaces(kiv::InstallScope scope);
