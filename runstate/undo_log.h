// What an install changed, and how to put it back. Every change is recorded
// before it is made, as a record that says what undoes it; Rollback undoes
// the records in reverse order, Commit forgets them and does what success
// needs (deleting the files that were moved aside, removing emptied folders).
// A log that is neither committed nor rolled back when it is destroyed rolls
// back.
//
// A log opened on a journal also writes every record to that file, written
// through and flushed before the change it covers is made; records announced
// together (a batch of files) take one flush. A run that is killed leaves the
// journal behind, and the next run, holding the run lock
// (runstate/run_lock.h), hands it to RecoverJournal, which undoes it with
// the same code as Rollback, or, when the run had committed, finishes the
// commit. The journal lives at a fixed place that the next run finds without
// knowing the destination: JournalPath(), "KIV Quindex\Setup\journal.txt" in
// the common application data folder (C:\ProgramData).
//
// Journal format, UTF-8 text, one record per line, fields separated by tabs
// (no path, key or value name of ours holds a tab or a line break):
//   KIV Quindex journal 1
//   replace <path> <aside>      path is about to be replaced or removed; what
//                               was there is moved to aside first ("" when
//                               nothing was there). Undo: aside back over
//                               path when aside exists, else path deleted
//                               when nothing was there. Commit: aside deleted.
//   folder <path>               a folder about to be made; undo removes it
//                               when empty.
//   remove-folder <path>        a folder to remove on commit when empty.
//   sweep <folder>              temporary names of the install and of the
//                               zip library ("~kqnew<n>.tmp",
//                               "~kqzip<n>.tmp") in folder go on undo.
//   reg-key <root> <key>        a key about to be made; undo deletes it.
//   reg-value <root> <key> <name> <type> <hex>   a value's old data.
//   reg-none <root> <key> <name>                 a value that was missing.
//   bytes <path> <hex>          a small file's old bytes (a shortcut).
//   committed                   the run succeeded; what is left is the
//                               commit.
// A last line without its line break was cut off by the kill, before the
// change it announced; it is ignored.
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

class TFileStream;

class TUndoLog {
 public:
  // Only in memory (tests, and the benchmark's figure without a journal).
  TUndoLog();
  // Also on disk: creates the journal (and its folder) at journal_path,
  // replacing one that is there (RecoverJournal has handled it). Raises
  // EInOutError when it cannot be made.
  explicit TUndoLog(const std::string& journal_path);
  ~TUndoLog();
  TUndoLog(const TUndoLog&) = delete;
  TUndoLog& operator=(const TUndoLog&) = delete;

  // Before a registry value is written: keeps its data, or that it was
  // missing; when its key (or a parent below the root) is missing too, the
  // topmost missing key goes again on rollback.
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

  struct Record {
    std::string kind;
    std::vector<std::string> fields;
  };

 private:
  void Append(const std::vector<Record>& batch);

  std::vector<Record> records_;
  std::vector<std::function<void()>> memory_undo_;  // run before the records
  std::unique_ptr<TFileStream> journal_;
  std::string journal_path_;
  unsigned next_aside_ = 0;  // the number of the next name MoveAside tries
};

// Where the journal is kept (see above); "" when the system names no common
// application data folder.
std::string JournalPath();
// Where it is kept when the common folder may not be written (a user without
// administrator rights): the same names under the user's local application
// data folder. The next run of that user finds it there.
std::string UserJournalPath();

// A journal at JournalPath(), else at UserJournalPath(); in memory only when
// neither can be made.
std::unique_ptr<TUndoLog> OpenJournal();

// What RecoverJournal did.
struct Recovery {
  bool found = false;      // a journal was there
  bool committed = false;  // its run had committed: the commit was finished
  std::vector<std::string> failed;  // what could not be undone (the journal then stays)
};

// Puts back what the run that left the journal at path changed, or finishes
// its commit, and deletes the journal. Only while holding the run lock.
Recovery RecoverJournal(const std::string& path);
