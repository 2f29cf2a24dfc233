// "uninstall.exe": removes what the setup program wrote for the installation
// in the uninstaller's own folder.
//
// A running program cannot delete its own file, so the work is done by a
// copy: the uninstaller in the installation folder (the first stage) checks
// the installation, asks for confirmation, copies itself into the temporary
// folder and starts the copy with
//   /remove "<installation folder>" <process id of the first stage> [/S] [/LOG=<file>]
// The copy checks the folder again, removes the installation (uninstall.exe
// included) and reports the result. With the GUI the first stage ends at
// once and the copy waits for it to end before it deletes uninstall.exe;
// with /S the first stage waits for the copy and ends with its exit code, so
// the copy moves the still running uninstall.exe into the temporary folder
// instead. When the copy ends, a hidden cmd.exe that it started deletes the
// copy (and what it moved there); a deletion at the next restart
// (MOVEFILE_DELAY_UNTIL_REBOOT) is asked for as well, in case that fails.
//
// Only what belongs to this installation goes: the registry records must
// name its folder (and it must not be a folder of the system, see
// product/removal_target.h), the association must start its
// "KIV Quindex.exe" and the shortcuts must point at it; files the user added
// stay, and so does the folder then.
//
// Command line (product/uninstall_command.h):
//   /S           silent: removes without asking and shows no message box
//   /LOG=<file>  appends one line per step to the file (platform/log.h)
//
// Exit codes:
//   0  removed; also when nothing of the product is installed (the log says
//      "not installed"); with the GUI the first stage ends with 0 once it
//      has handed over to its copy
//   1  failed: nothing or not everything was removed, or the installation is
//      recorded in another folder or in a folder of the system
//   2  cancelled: the user answered No
//   3  bad command line: an unknown switch or a malformed value; nothing
//      was changed
//   5  busy: another installation or removal of KIV Quindex is running;
//      nothing was changed
// A log file that cannot be written changes no exit code (with the GUI a box
// says so once).
#pragma once

#include <string>
#include <vector>

namespace kiv {

// Caption of every message box the uninstaller shows.
inline constexpr const char* kUninstallCaption = "KIV Quindex Uninstall";

enum UninstallExitCode : int {
  kExitRemoved = 0,
  kExitFailed = 1,
  kExitCancelled = 2,
  kExitBadCommandLine = 3,
  kExitBusy = 5,  // another installation or removal runs; nothing was changed
};

// Runs the uninstaller for its command line (arguments after the program
// name) and returns the process exit code (above).
int RunUninstaller(const std::vector<std::string>& args);

}  // namespace kiv
