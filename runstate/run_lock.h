// One run at a time in each scope, and the folder where a run leaves its
// journal for the next: the scope's state folder, "KIV Quindex\Setup" in the
// common application data folder (C:\ProgramData) for machine-wide runs and
// in the user's local application data folder for per-user ones. Neither
// scope's runs ever read or write the other's.
//
// A run opens each of the two folders as itself (files::OpenOwnEntry) and
// judges it (runstate/trust.h): the machine-wide ones are made with a
// protected security descriptor of their own (trust::ProtectedDescriptor),
// the per-user ones inherit the user's profile's. A folder that fails (made
// by someone else, open to others, a link or a junction) is renamed aside
// through its own handle, "<name>.refused-<n>", and made anew, and the log
// says so; under Wine a Unix symbolic link, which cannot be renamed without
// moving what it leads to, is left alone and stops the run. The folders stay
// open, without sharing deletion, until the run ends, so that they cannot be
// moved away under it. They stay on disk between runs, empty but for the
// lock file: so no one else can make them first.
//
// The lock is the file run.lock in the state folder, held open with no
// sharing: another run's open of it fails and that run is busy; another user
// can neither make it first nor open it (the folder is the administrators'
// alone); a process that ends lets go of it with its handles. A run hands
// the lock to a program it starts and waits for (the uninstaller's working
// copy) as an inherited handle, which that program proves is the lock
// (Inherited): nothing else can give it one, so a program that anyone else
// started cannot run beside another run.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/function_ref.h"
#include "platform/win/handles.h"
#include "product/install_record.h"

inline constexpr const char* kBusyText =
    "Another installation or removal of KIV Quindex is running. Wait until it has finished, then try again.";

// How the lock and the recovery tell the log what they did: a step name, its
// outcome and what it was about.
using StateReport = FunctionRef<void(const char* step, const char* outcome, const std::string& detail)>;

class TRunLock {
 public:
  TRunLock() = default;
  TRunLock(TRunLock&&) = default;
  TRunLock& operator=(TRunLock&&) = default;

  // Takes the lock of scope, making its state folder when needed; report
  // hears what was refused and renamed aside ("state", "refused").
  static TRunLock Take(kiv::InstallScope scope, const StateReport& report = nullptr);
  // The lock of scope handed down by the run that started this program, as
  // the inherited handle value handle: held() when it is the lock file of
  // scope's state folder, opened by a holder without sharing. Anything else
  // (a handle to something else, none at all) is not the lock.
  static TRunLock Inherited(kiv::InstallScope scope, uintptr_t handle, const StateReport& report = nullptr);

  bool held() const { return static_cast<bool>(file_); }
  // Another run holds it (not held, and no failure).
  bool busy() const { return !held() && failure_.empty(); }
  // Why it could not be taken at all ("" when held or busy): the state folder
  // cannot be made or used.
  const std::string& failure() const { return failure_; }

  kiv::InstallScope scope() const { return scope_; }
  // The journal's place in the state folder.
  std::string JournalPath() const;
  // The lock file, to be handed down (held() only).
  HANDLE file() const { return file_.get(); }

 private:
  kiv::InstallScope scope_ = kiv::InstallScope::Machine;
  std::string folder_, failure_;
  std::vector<unique_hfile> folders_;  // the state folder and the one above it, held
  unique_hfile file_;                  // run.lock
};

// Holding the lock: recovers the journal of a killed run of the lock's scope
// (RecoverJournal, runstate/undo_log.h). step hears "recover" with what was
// done: "ok" (put back), "finished" (a committed run's commit completed),
// "refused" (not replayed, and why), "failed" (what could not be put back),
// and "pending restart" for each file of a finished commit that another
// program still holds.
// A recovery that failed raises EUndoIncomplete, naming what could not be
// put back and where the journal was kept (later runs go on without it); a
// journal that cannot be moved out of the way raises EInOutError saying so.
void RecoverKilledRun(const TRunLock& lock, const StateReport& step);

// What a run does first: takes the lock of scope and, holding it, recovers
// the journal of a killed run. The returned lock is not held when another
// run is busy or the state folder cannot be used.
TRunLock BeginRun(kiv::InstallScope scope, const StateReport& step);
