// Which folders an installation may live in: the one rule that setup applies
// to its destination and the uninstaller to the folder it removes from, so
// that whatever setup installs, its uninstaller can remove. A folder of the
// system (the Windows folder or anything inside it, the system and
// program-files folders themselves, the user profile folders, a drive's or
// share's root) is refused, and so is a path that Windows takes for a
// device. The uninstaller acts, besides, only on the folder that the setup
// program's records name and that holds the uninstaller as a plain file.
// Every path given here is already canonical: a full path with its long
// names (the Windows side makes them so, product/win/system_folders.h) in
// the form CanonicalPath gives.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "product/install_record.h"

namespace kiv {

// The folders of the system, canonical.
struct SystemFolders {
  std::vector<std::string> folders;  // never installed into or removed from themselves
  std::vector<std::string> trees;    // nor anything inside them
};

enum class FolderVerdict {
  Ok,
  SystemFolder,  // a root, a folder of the system or inside the Windows folder
  Device,        // a part is a device name (NUL, CON, COM1, ...) or the path is in the
                 // device namespace ("\\?\", "\\.\", "\??\")
};

// The rule for folder, a full path.
FolderVerdict CheckFolder(std::string_view folder, const SystemFolders& system);

// A part of the path is a name Windows keeps for a device: CON, PRN, AUX,
// NUL, COM0 to COM9, LPT0 to LPT9 (also with the superscript digits 1, 2
// and 3), CONIN$ and CONOUT$, in any case, also followed by an extension or
// by spaces ("nul.txt", "COM1 ").
bool NamesDevice(std::string_view path);

// What setup says when it refuses folder (the path as the user will know
// it); "" for FolderVerdict::Ok.
std::string FolderRefusalText(std::string_view folder, FolderVerdict verdict);

struct FolderFacts {
  std::string folder;              // the folder to remove the installation from
  std::string recorded_folder;     // RegisteredFolder of the record, made canonical
  SystemFolders system;            // the system's folders, CheckFolder's
  bool folder_is_link = false;     // the folder is a junction or symbolic link
  bool holds_uninstaller = false;  // "uninstall.exe" there is a file, not a link
};

enum class Target {
  Ok,                  // remove the installation in facts.folder
  NotInstalled,        // nothing of the product is recorded
  InstalledElsewhere,  // the records name another folder
  SystemFolder,        // the records name this folder, but it belongs to the system
  NoUninstaller,       // the folder does not hold the uninstaller
};

Target CheckTarget(const Record& record, const FolderFacts& facts);

// A drive's root ("C:\") or a share's ("\\server\share"), also in the long
// forms "\\?\C:\" and "\\?\UNC\server\share".
bool IsRootFolder(std::string_view path);

// path is folder itself or lies inside it (both canonical; case as Windows
// compares names).
bool IsSameOrInside(std::string_view path, std::string_view folder);

// A name relative to a folder (in CanonicalPath's form) that Windows takes
// for a file or folder inside it: not empty, no drive, stream or other
// colon, no leading backslash, and no part that is empty, that Windows
// would shorten to nothing, "." or ".." (only dots and spaces), that ends in
// a dot or a space (Windows drops those, so the part would name another
// entry), or that names a device.
bool IsInsideName(std::string_view name);

// path (a full path in CanonicalPath's form) lies inside folder, below it
// by an IsInsideName name.
bool IsPathInside(std::string_view path, std::string_view folder);

}  // namespace kiv
