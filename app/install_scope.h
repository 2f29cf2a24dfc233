// Whom the install is for: every user (machine-wide) or only the one who
// runs it (per-user), from the command line and what this user may write,
// and starting this program again with administrator rights when the
// machine-wide install is asked for without them.
#pragma once

#include <optional>

#include "product/install_record.h"

// Whether this user may write the machine-wide records: the list of
// installed programs under HKEY_LOCAL_MACHINE opens for writing (through
// the registry seam, so tests can play a user Windows refuses).
bool CanWriteMachineRecords();

struct ScopeChoice {
  kiv::InstallScope scope = kiv::InstallScope::Machine;
  bool elevate = false;  // machine-wide was asked for by a user who cannot write it
};

// all_users: true for /ALLUSERS, false for /CURRENTUSER, nothing when
// neither was given. /CURRENTUSER is per-user even for an administrator;
// /ALLUSERS is machine-wide, asking to be elevated first when the machine's
// records cannot be written; without either, machine-wide when they can be
// and per-user when not.
ScopeChoice ChooseInstallScope(std::optional<bool> all_users, bool can_write_machine);

// Whether this process already runs with administrator rights (its token
// is elevated), so that asking again would only loop.
bool RunsElevated();

// Starts this program again, elevated ("runas"), with the same command
// line, and waits for it: its exit code; kExitCancelled when the user
// refused the elevation; kExitFailed when it could not be started (the
// reason in *error).
int RunElevated(std::string* error);
