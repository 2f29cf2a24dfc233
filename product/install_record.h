// What the setup program records about an installation, and the rules the
// uninstaller uses to decide whether a record belongs to the installation in
// a given folder. Paths are UTF-8 with backslashes; comparisons ignore case
// as Windows compares file names (files::FoldName), repeated backslashes and
// a trailing backslash.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace kiv {

inline constexpr const char* kProductName = "KIV Quindex";
// The version and publisher a setup program carries unless its publisher
// gives others (fspack build --version, --publisher).
inline constexpr const char* kProductVersion = "2.0";
inline constexpr const char* kPublisher = "KIV Soft";
inline constexpr const char* kExecutableName = "KIV Quindex.exe";
// The uninstaller as the uninstall entry names it; the archive's entry is
// "uninstall.exe" (the file system ignores the case).
inline constexpr const char* kUninstallerName = "UNINSTALL.EXE";
inline constexpr const char* kFileExtension = ".kiv";
inline constexpr const char* kFileType = "KIV file";
inline constexpr const char* kFileTypeDescription = "KIV Quindex";
inline constexpr int kFileIconIndex = 1;  // the executable's second icon

// Shortcuts: one per shell folder, straight into it, named after the product.
// A machine-wide installation's go into the common Start-menu programs
// folder and the public desktop, for every user; a per-user one's into the
// user's own. Machine-wide installations used to put theirs into the
// installing user's folders, which an upgrade moves to the common ones.
inline constexpr const char* kShortcutName = "KIV Quindex.lnk";
// A per-user installation's shortcuts go into the user's folders, where a
// machine-wide one's used to be: a name of their own keeps the two apart.
inline constexpr const char* kUserShortcutName = "KIV Quindex (current user).lnk";
inline constexpr const char* kShortcutDescription = "KIV Quindex";
// "Shell Folders" value names: the user's (HKEY_CURRENT_USER) and the common
// ones (HKEY_LOCAL_MACHINE).
inline constexpr const char* kStartMenuFolder = "Programs";
inline constexpr const char* kDesktopFolder = "Desktop";
inline constexpr const char* kCommonStartMenuFolder = "Common Programs";
inline constexpr const char* kCommonDesktopFolder = "Common Desktop";

// Registry keys (relative to their roots) and value names that setup writes.
inline constexpr const char* kCurrentVersionKey = "Software\\Microsoft\\Windows\\CurrentVersion";
inline constexpr const char* kProgramFilesValue = "ProgramFilesDir";
inline constexpr const char* kAppPathsKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\KIV Quindex.exe";  // HKLM
// An older installation's application path, read (never written) for the proposal.
inline constexpr const char* kOldAppPathsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\KIV Quindex";
inline constexpr const char* kAppFolderValue = "Path";
// The list of installed programs, where each has its uninstall entry.
inline constexpr const char* kUninstallListKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
inline constexpr const char* kUninstallKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KIV Quindex";  // HKLM
inline constexpr const char* kDisplayNameValue = "DisplayName";
inline constexpr const char* kUninstallStringValue = "UninstallString";
// Beside those, what the list of installed programs and deployment tools read.
inline constexpr const char* kQuietUninstallStringValue = "QuietUninstallString";
inline constexpr const char* kDisplayVersionValue = "DisplayVersion";
inline constexpr const char* kPublisherValue = "Publisher";
inline constexpr const char* kDisplayIconValue = "DisplayIcon";
inline constexpr const char* kInstallLocationValue = "InstallLocation";
inline constexpr const char* kEstimatedSizeValue = "EstimatedSize";  // REG_DWORD, KB
inline constexpr const char* kNoModifyValue = "NoModify";            // REG_DWORD 1
inline constexpr const char* kNoRepairValue = "NoRepair";            // REG_DWORD 1
inline constexpr const char* kInstallDateValue = "InstallDate";      // YYYYMMDD, the local date
inline constexpr const char* kProductKey = "SOFTWARE\\KIV Quindex";  // HKLM and HKCU
inline constexpr const char* kVersionValue = "InstalledVersion";
// Beside it, HKEY_LOCAL_MACHINE only: the ProductCode of the Windows
// Installer package (fspack msi) that installed the product. Setup does not
// install over such an installation, and its uninstaller hands over to
// Windows Installer.
inline constexpr const char* kPackageProductCodeValue = "PackageProductCode";
// And the folder it installed into, which the package's removal and upgrade
// read back.
inline constexpr const char* kPackageFolderValue = "PackageFolder";
inline constexpr const char* kOpenCommandKey = "KIV file\\Shell\\Open\\command";  // HKCR
inline constexpr const char* kDefaultIconKey = "KIV file\\DefaultIcon";            // HKCR
inline constexpr const char* kShellFoldersKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";  // HKCU, and HKLM's common ones

// The zip component's libraries, installed beside the product.
inline constexpr const char* kZipLibraryName = "zipdll.dll";
inline constexpr const char* kUnzipLibraryName = "unzdll.dll";

// "~kqold<n>.tmp", "~kqnew<n>.tmp" and "~kqzip<n>.tmp" (n one or more
// decimal digits, letters in any case): the names setup gives the files it
// moves aside, writes before renaming them into place and has the zip
// library extract, in the installation folder. A run that was stopped can
// leave them; the next setup and the uninstaller remove them.
bool IsSetupTemporaryName(std::string_view name);

// The files setup puts into the installation folder: the product archive's
// entries (the same list the archive is built from) and the zip component's
// two libraries.
std::vector<std::string> InstalledFiles();

// The list setup keeps in the installation folder of what it put there
// (runstate/install_list.h).
inline constexpr const char* kInstallListName = "install.lst";
inline constexpr const char* kMachineScope = "machine";
inline constexpr const char* kUserScope = "user";

// Whom an installation is for: every user of the computer (machine-wide,
// registered under HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT, by an
// administrator) or the one who installed it (per-user, registered under
// HKEY_CURRENT_USER alone, into a folder of that user's). The same keys and
// values under the scope's roots; both can stand side by side.
enum class InstallScope { Machine, User };
inline const char* ScopeName(InstallScope scope) { return scope == InstallScope::User ? kUserScope : kMachineScope; }
inline const char* ShortcutName(InstallScope scope) {
  return scope == InstallScope::User ? kUserShortcutName : kShortcutName;
}
// The scope an install list's scope line names; nothing for any other text.
std::optional<InstallScope> ScopeNamed(std::string_view name);

// A per-user installation goes into <local application data>\Programs\KIV Quindex.
inline constexpr const char* kUserProgramsFolder = "Programs";
// The current user's own classes, which HKEY_CLASSES_ROOT shows over the
// machine's.
inline constexpr const char* kUserClassesKey = "Software\\Classes";

#ifdef _WIN32
// Where a scope's registry values go: the records (App Paths, the uninstall
// entry, the product key) under one root, the association's keys under
// classes_root, inside classes_key, at their HKEY_CLASSES_ROOT paths.
struct ScopeRoots {
  HKEY records;
  HKEY classes_root;
  const char* classes_key;  // "" for HKEY_CLASSES_ROOT itself
  // A key of HKEY_CLASSES_ROOT's (".kiv", "KIV file\DefaultIcon") as this
  // scope writes it under classes_root.
  std::string ClassesKey(const std::string& key) const {
    return *classes_key ? std::string(classes_key) + "\\" + key : key;
  }
};
inline ScopeRoots RootsOf(InstallScope scope) {
  if (scope == InstallScope::User) return {HKEY_CURRENT_USER, HKEY_CURRENT_USER, kUserClassesKey};
  return {HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT, ""};
}
#endif

// The path without surrounding spaces and double quotes, '/' turned into
// '\', runs of backslashes collapsed (a leading "\\" of a network path
// stays) and a trailing backslash removed unless it follows a drive ("C:\").
std::string CanonicalPath(std::string_view path);

// Equal as paths: CanonicalPath of both, compared without case as Windows
// compares file names (files::FoldName). Neither is made a full path here.
bool SamePath(std::string_view a, std::string_view b);

// The program a shell command starts: the text inside the leading double
// quotes, or, unquoted, everything up to and including the first ".exe"
// (any case) followed by a space or the end, else up to the first space.
std::string CommandProgram(std::string_view command);

// A GUID as Windows Installer writes a ProductCode: "{XXXXXXXX-XXXX-XXXX-
// XXXX-XXXXXXXXXXXX}", hexadecimal digits in either case.
bool IsBracedGuid(std::string_view text);

// Joins a folder and a file name with exactly one backslash between them.
std::string JoinPath(std::string_view folder, std::string_view name);

// The values setup wrote, as read back from the registry (empty when absent).
struct Record {
  std::string app_path;          // App Paths key, default value: the executable
  std::string app_folder;        // App Paths key, "Path"
  std::string uninstall_string;  // Uninstall key, "UninstallString"
  std::string extension_type;    // HKCR ".kiv", default value
  std::string open_command;      // HKCR "KIV file\Shell\Open\command", default value
};

// The App Paths key names this folder (its executable or its "Path").
bool AppPathIn(const Record& record, std::string_view folder);

// The uninstall entry starts an uninstaller in this folder.
bool UninstallEntryIn(const Record& record, std::string_view folder);

// The application path or the uninstall entry names this folder.
bool RegisteredIn(const Record& record, std::string_view folder);

// The folder the records name, for telling the user where the product is
// registered: the App Paths folder, else the executable's or the
// uninstaller's folder; empty when nothing is recorded.
std::string RegisteredFolder(const Record& record);

// ".kiv" is of type "KIV file" and its open command starts this folder's
// "KIV Quindex.exe".
bool AssociatedWith(const Record& record, std::string_view folder);

}  // namespace kiv
