// A run's private working folder for its temporary files, inside the
// temporary folder: made new for each run, named
//   <prefix><process id>-<process creation time, 16 hex digits>-<n>
// and, on Windows, writable only by the user who made it and the
// administrators (its own protected access list). A lock file inside,
// held open while a run uses the folder, tells a live run from a dead one
// together with the name: the next start removes the folders of runs that
// are no longer alive (RemoveDead), never deleting through a link.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "platform/win/handles.h"

namespace work_folder {

inline constexpr const char* kLockName = "run.lock";

struct Folder {
  std::string path;  // full path, no trailing backslash
  unique_hfile lock;  // kLockName, held (others may read it, not delete it)
};

// Makes a new working folder in parent (the temporary folder, usually) and
// holds its lock. Raises EFCreateError (files::RaiseCannotCreate) when no
// folder can be made.
Folder Create(const std::string& parent, const std::string& prefix);

// Closes the lock and deletes the folder with what this run put in it (a
// run that gives up before it has used the folder). Best effort.
void Discard(Folder folder);

// Gives process (another program this run started, which goes on using the
// folder after this one ends) its own handle to the folder's lock, not
// inheritable by what it starts in turn. False when that fails.
bool ShareWith(const Folder& folder, HANDLE process);

// The folder a path lies directly in is a working folder of this prefix in
// parent.
bool IsInside(const std::string& path, const std::string& parent, const std::string& prefix);

// Removes from parent the working folders of this prefix whose runs have
// ended: the process the name gives has ended and nobody holds the lock.
// What resolves elsewhere (a link, a junction, a Unix symbolic link under
// Wine) is not deleted through, so such a folder stays. Returns the folders
// removed. Best effort.
std::vector<std::string> RemoveDead(const std::string& parent, const std::string& prefix);

}  // namespace work_folder
