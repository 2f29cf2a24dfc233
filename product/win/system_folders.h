// The Windows side of the folder rule (product/removal_target.h): paths made
// canonical as Windows names them, and the system's folders gathered from
// the system and from the registry values setup reads. Linked into setup and
// into the uninstaller, so both refuse the same folders.
#pragma once

#include <string>

#include "product/install_record.h"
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

// A folder named in the user's "Shell Folders" key ("Programs", "Desktop"),
// as it stands there, without a trailing backslash; when that value is
// missing, empty or unreadable, the Windows folder followed by the name.
// After KeepShellFolders, the values it kept.
std::string UserShellFolder(const std::string& name);

// Reads now, and keeps for the rest of the process, the user's "Shell
// Folders" values the shortcuts go by ("Programs", "Desktop"): asking the
// shell for any of its folders makes Wine write that key anew from "User
// Shell Folders", so a value that was missing would be back before the
// shortcuts are made, or before the uninstaller looks for them. Called
// first thing, before anything asks the shell; main thread only.
void KeepShellFolders();

// The folders an installation of scope puts its shortcuts into, without a
// trailing backslash: machine-wide the common Start-menu programs folder and
// the public desktop (FOLDERID_CommonPrograms, FOLDERID_PublicDesktop) as
// HKEY_LOCAL_MACHINE's "Shell Folders" names them, the shell asked only for
// one it does not name; per-user the user's, as HKEY_CURRENT_USER's names
// them, else the Windows folder and the value's name ("Programs"). Asking
// the shell rewrites the user's key under Wine: read the user's folders
// before the common ones.
struct ShortcutFolders {
  std::string programs, desktop;
};
ShortcutFolders ShortcutFoldersOf(InstallScope scope);
// Starts gathering them on a thread of their own, while the program goes on:
// the next GatherSystemFolders waits for those instead of gathering anew.
// Both are called from one thread.
void GatherSystemFoldersAhead();

}  // namespace kiv
