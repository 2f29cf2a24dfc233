// Which folder the uninstaller may remove an installation from. It acts only
// on the folder that the setup program's records name, that holds the
// uninstaller as a plain file, and that is not a folder of the system (the
// Windows folder or anything inside it, the system and program-files
// folders themselves, the user profile folders, a drive's or share's root).
// Every path given here is already canonical: a full path with its long
// names (the Windows side makes them so) in the form CanonicalPath gives.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "product/install_record.h"

namespace kiv {

struct FolderFacts {
  std::string folder;                       // the folder to remove the installation from
  std::string recorded_folder;              // RegisteredFolder of the record, made canonical
  std::vector<std::string> system_folders;  // never acted on themselves
  std::vector<std::string> system_trees;    // nor on anything inside them
  bool folder_is_link = false;              // the folder is a junction or symbolic link
  bool holds_uninstaller = false;           // "uninstall.exe" there is a file, not a link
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

}  // namespace kiv
