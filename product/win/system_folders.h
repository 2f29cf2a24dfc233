// The Windows side of the folder rule (product/removal_target.h): paths made
// canonical as Windows names them, and the system's folders gathered from
// the system and from the registry values setup reads. Linked into setup and
// into the uninstaller, so both refuse the same folders.
#pragma once

#include <string>

#include "product/removal_target.h"

namespace kiv {

// A path as Windows names it: full (".." resolved, trailing dots and spaces
// dropped), with the long names of as much of it as exists, in
// CanonicalPath's form. A path that is not absolute is only put in that
// form: resolving it against whatever the current folder is would make it
// name something else.
std::string WindowsCanonicalPath(const std::string& path);

std::string WindowsFolder();  // GetWindowsDirectoryW; "" when the system gives none
std::string SystemFolder();   // GetSystemDirectoryW; "" when the system gives none

// The folders nothing is installed into or removed from, canonical: the
// Windows, system and program-files folders, the profiles' folder, the
// user's and all users' shell folders, the temporary folder, and the shell
// folders the registry names for setup; the Windows folder is a tree.
// Asking the shell for its folders makes Wine write them anew into the
// user's "Shell Folders" key: read what that key says before calling this.
SystemFolders GatherSystemFolders();
// Starts gathering them on a thread of their own, while the program goes on:
// the next GatherSystemFolders waits for those instead of gathering anew.
// Both are called from one thread.
void GatherSystemFoldersAhead();

}  // namespace kiv
