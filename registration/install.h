// The install module: what the setup program writes to the registry and the
// shell once the product's files are in place (application path, uninstall
// entry, installed version, the ".kiv" association, shortcuts), and the small
// registry and shell-location helpers it and the setup dialog go through.
// Windows only; everything runs on the main thread, COM already initialised.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "filestore/SetupData.h"
#include "platform/function_ref.h"
#include "platform/win/registry.h"
#include "product/install_record.h"
#include "runstate/undo_log.h"

// ---- Registry and shell-location helpers ------------------------------------
// Key paths are relative to the root, backslash-separated, without a leading
// backslash; an empty value name is the key's default value; text is UTF-8,
// stored as UTF-16 REG_SZ.

// Writes value as REG_SZ, creating the key and any missing parents.
// Raises ERegistryException "Failed to set data for '<name>'" when the key
// cannot be created or the value cannot be set.
void WriteRegString(HKEY root, const std::string& key, const std::string& name, const std::string& value);

// Reads a string value, opening the key for reading only. A missing key, a key
// that may not be read, a missing value and an empty value all give "".
// Raises ERegistryException "Invalid data type for '<name>'" for a value that
// is neither REG_SZ nor REG_EXPAND_SZ. The text ends at its first zero byte.
std::string ReadRegString(HKEY root, const std::string& key, const std::string& name);

// The Windows folder with a trailing backslash.
std::string GetWindowsFolder();

// A folder named in the user's "Shell Folders" key ("Programs", "Desktop"),
// with a trailing backslash; when that value is missing, empty or not text,
// the Windows folder followed by the name and a backslash
// (kiv::UserShellFolder).
std::string GetShellFolder(const std::string& name);

// The destination the setup dialog proposes, without a trailing backslash:
// the "Path" of the App Paths entry "KIV Quindex", else that of
// "KIV Quindex.exe" (written by RegisterProduct, so a reinstall proposes the
// last folder), else the program-files folder + "\KIV Quindex" (which is
// "\KIV Quindex" when even that cannot be read). Per-user: the "Path" of
// HKEY_CURRENT_USER's App Paths entry, else the InstallLocation of its
// uninstall entry (an earlier per-user installation), else
// "<local application data>\Programs\KIV Quindex".
std::string GetDefaultInstallDir(kiv::InstallScope scope = kiv::InstallScope::Machine);

// ---- File-type association and shortcuts ------------------------------------

// Ties extension to exePath under HKEY_CLASSES_ROOT, writing in this order the
// default values of: extension = typeName; typeName = description;
// typeName\Shell\Open\command = "<exePath>" "%1"; typeName\DefaultIcon =
// <exePath>,<iconIndex>. Raises EOleError "Error creating system registry
// entry" at the first row that cannot be written; later rows are not written.
// Per-user, the same keys go under HKEY_CURRENT_USER\Software\Classes.
void RegisterFileType(const std::string& extension, const std::string& typeName, const std::string& description,
                      const std::string& exePath, int iconIndex,
                      const kiv::ScopeRoots& roots = kiv::RootsOf(kiv::InstallScope::Machine));

// Saves a shortcut to target (with arguments, the target's folder as working
// folder, and description) as the file linkPath. A linkPath whose extension is
// not ".lnk" in some case shows the plain message "Error: link path extension
// must be .LNK" and creates nothing. Raises EOleSysError when the shell's link
// object cannot be created. A link that cannot be saved (for instance into a
// missing folder) raises nothing: the result of saving it is returned.
HRESULT CreateShellLink(const std::string& target, const std::string& arguments, const std::string& linkPath,
                        const std::string& description);

// The program a shortcut file starts; "" when it cannot be read.
std::string ShellLinkTarget(const std::string& linkPath);

// Before the installation moves away from old_folder: what its registration
// made there and this one will not write again is taken back through undo
// (so that a failure puts it back): a shortcut not asked for now that starts
// old_folder's executable is moved aside (deleted on commit), and without the
// association, one that opens old_folder's executable is cleared.
void ForgetEarlierRegistration(const std::string& old_folder, bool associate, bool startMenu, bool desktop,
                               kiv::InstallScope scope, TUndoLog& undo);

// Before a machine-wide installation registers: the shortcuts an earlier
// setup put into the installing user's own folders ("KIV Quindex.lnk" in
// the user's Start-menu programs folder and desktop) that start one of
// executables are taken back through undo (moved aside, deleted on commit).
// Which of them were there, so that the common folders get them instead.
struct UserFolderShortcuts {
  bool start_menu = false, desktop = false;
};
UserFolderShortcuts ForgetUserFolderShortcuts(const std::vector<std::string>& executables, TUndoLog& undo);

// ---- Product registration ----------------------------------------------------

// How RegisterProduct tells what it skipped: a step name, its outcome and
// what it was about (see InstallSink::Step).
using StepReport = FunctionRef<void(const char* step, const char* outcome, const std::string& detail)>;

// Records the product installed in destination (a canonical path: no trailing
// backslash but that of a drive root, "T:\\"), in this order: the App Paths entry of "KIV Quindex.exe"
// (default value = the executable, "Path" = destination), the uninstall entry
// ("DisplayName", "UninstallString" = the quoted uninstaller), the installed
// version under HKEY_LOCAL_MACHINE then HKEY_CURRENT_USER; then, as asked, the
// ".kiv" association (after which the shell is told that associations
// changed), the Start-menu shortcut and the desktop shortcut, in the scope's
// folders (kiv::ShortcutFoldersOf: the common ones for a machine-wide
// installation, the user's for a per-user one). The first failing
// write raises (see WriteRegString, RegisterFileType) and nothing after it runs;
// what was written before stays.
// With an undo log, each value and shortcut is recorded in it before it is
// written, so that the whole registration can be taken back. With the
// installation's size (KB), the uninstall entry also gets what the system's
// list of programs shows and deployment tools read, after the six values:
// QuietUninstallString (the uninstaller with /S), DisplayVersion,
// DisplayIcon (the executable), InstallLocation, EstimatedSize, NoModify
// and NoRepair (both 1), with Publisher after DisplayVersion; the version
// values and Publisher are release's. A shortcut that cannot be saved is
// skipped; report,
// when given, hears which and why ("shortcut", "skipped").
// Per-user, every value goes under the scope's roots (RootsOf): the records
// and the installed version under HKEY_CURRENT_USER alone, the association
// under its Software\Classes; nothing under HKEY_LOCAL_MACHINE. Its
// shortcuts are named kUserShortcutName, apart from those machine-wide
// installations made in the user's folders. Returns the shortcuts saved.
std::vector<std::string> RegisterProduct(const std::string& destination, bool associate, bool startMenu, bool desktop,
                     TUndoLog* undo = nullptr, uint32_t sizeKB = 0,
                     kiv::InstallScope scope = kiv::InstallScope::Machine, const StepReport& report = nullptr,
                     const setupdata::Release& release = {kiv::kProductVersion, kiv::kPublisher});

// ---- Seams -------------------------------------------------------------------
// The registry calls go through the platform's RegistryApi seam
// (platform/win/registry.h), where tests play a user whom Windows refuses.

// How CreateShellLink shows its plain message. The default shows a message box
// with no owner captioned "KIV Quindex Setup" and one OK button; the
// application replaces it with its own plain message box.
using PlainMessageProc = void (*)(const std::string& text);
extern PlainMessageProc ShowPlainMessage;
