// One run at a time: setup.exe and uninstall.exe each hold one machine-wide
// named mutex, "Global\KIV Quindex Setup", for their whole run, taken before
// they unpack or change anything. Holding it, and before anything else, a run
// puts back what a killed run left half done (its journal, see
// runstate/undo_log.h). A mutex whose owner was killed counts as taken
// over, not busy. The holder also records its process id in a small named
// mapping, so that the uninstaller's working copy can tell that the first
// stage that started it, and waits for it, holds the lock for both.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/win/handles.h"

inline constexpr const char* kRunLockName = "Global\\KIV Quindex Setup";
inline constexpr const char* kBusyText =
    "Another installation or removal of KIV Quindex is running. Wait until it has finished, then try again.";

class TRunLock {
 public:
  TRunLock() = default;
  TRunLock(TRunLock&&) = default;
  TRunLock& operator=(TRunLock&&) = default;
  ~TRunLock();

  // Takes the lock, waiting at most wait_ms for another holder to let go.
  // held() is false when another run holds it still.
  static TRunLock Take(DWORD wait_ms = 0);
  // The lock that process pid holds and this process runs under (it was
  // started by that holder, which waits for it): held() when pid holds it.
  static TRunLock CoveredBy(uint32_t pid);

  bool held() const { return owned_ || covered_; }

 private:
  unique_handle_null mutex_;
  unique_handle_null holder_;  // the mapping that names the holder
  bool owned_ = false;
  bool covered_ = false;
};

// Holding the lock: recovers the journal of a killed run. step hears
// "recover" with what was done ("ok": put back, "finished": a committed run's
// commit completed, "failed": what could not be put back); a recovery that
// failed raises EUndoIncomplete, naming what could not be put back (the
// journal stays for the next run).
void RecoverKilledRun(const std::function<void(const std::string&, const std::string&, const std::string&)>& step);

// What a run does first: takes the lock (see TRunLock::Take, or CoveredBy
// when cover_pid is not 0 and that process holds it) and, holding it,
// recovers the journal of a killed run (RecoverKilledRun). The returned lock
// is not held when another run is busy.
TRunLock BeginRun(DWORD wait_ms, uint32_t cover_pid,
                  const std::function<void(const std::string&, const std::string&, const std::string&)>& step);
