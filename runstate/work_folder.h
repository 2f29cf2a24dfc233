// A run's private working folder for its temporary files, inside the
// temporary folder: made new for each run, named
//   <prefix><process id>-<process creation time, 16 hex digits>-<n>
// and, on Windows, writable only by the user who made it and the
// administrators (its own protected access list). A lock file inside,
// held open while a run uses the folder, tells a live run from a dead one
// together with the name: the next start removes the folders of runs that
// are no longer alive (RemoveDead).
//
// Removing one deletes only the names the program put there (its NameRule
// and the lock), each as a plain file, opened without following a link and
// deleted through that handle (files::LinkJudge); it never goes down into a
// subfolder, and it removes the folder only when that leaves it empty. So a
// folder planted under such a name, or a subfolder swapped for a link while
// it works, can take nothing else with it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "platform/win/handles.h"

namespace work_folder {

inline constexpr const char* kLockName = "run.lock";

// The names of the files a kind of working folder holds (its program's own).
using NameRule = bool (*)(const std::string& name);

struct Folder {
  std::string path;  // full path, no trailing backslash
  unique_hfile lock;  // kLockName, held (others may read it, not delete it)
};

// Makes a new working folder in parent (the temporary folder, usually) and
// holds its lock. Raises EFCreateError (files::RaiseCannotCreate) when no
// folder can be made.
Folder Create(const std::string& parent, const std::string& prefix);

// Closes the lock and deletes the folder with what this run put in it (the
// names ours allows), as above. Best effort.
void Discard(Folder folder, NameRule ours);

// Gives process (another program this run started, which goes on using the
// folder after this one ends) its own handle to the folder's lock, not
// inheritable by what it starts in turn. False when that fails.
bool ShareWith(const Folder& folder, HANDLE process);

// The folder a path lies directly in is a working folder of this prefix in
// parent.
bool IsInside(const std::string& path, const std::string& parent, const std::string& prefix);

// Removes from parent the working folders of this prefix whose runs have
// ended (the process the name gives has ended and nobody holds the lock),
// as above: the files ours allows, then the folder when empty. A folder that
// is itself a link (a junction, a Unix symbolic link under Wine) is left
// alone. Returns the folders removed. Best effort.
std::vector<std::string> RemoveDead(const std::string& parent, const std::string& prefix, NameRule ours);

}  // namespace work_folder
