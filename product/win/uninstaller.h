// "uninstall.exe": removes what the setup program wrote for the installation
// in the uninstaller's own folder.
//
// A running program cannot delete its own file, so the work is done by a
// copy: the uninstaller in the installation folder (the first stage) checks
// the installation, asks for confirmation, copies itself into the temporary
// folder and starts the copy with
//   /remove "<installation folder>" <process id of the first stage> <lock> [/S] [/LOG=<file>]
// Both stages run under the run lock of the installation's scope
// (runstate/run_lock.h): the first stage takes it, puts back what a killed
// run of that scope left half done, and lets the copy inherit the lock's
// handle, <lock>, which the copy proves is the lock before it does anything;
// a copy that anyone else started is busy (5) and changes nothing. The copy
// lives in a working folder of its own inside the temporary folder
// (runstate/work_folder.h: made new for each run, writable only by its
// owner and the administrators; the next start removes those of runs that
// have ended). It is made through a handle held from its creation, denying
// writing and deletion to others, summed (SHA-256) as this program's own
// file is read, held again for reading only and checked, and started
// suspended while still held, checked once more before it runs: a copy that
// does not hold those bytes is the damaged report, and nothing is removed.
// The copy checks the folder again, removes the installation (uninstall.exe
// included) and reports the result. With the GUI the first stage ends at
// once and the copy waits for it to end before it deletes uninstall.exe;
// with /S the first stage waits for the copy and ends with its exit code, so
// the copy moves the still running uninstall.exe into the temporary folder
// instead. Silent, the first stage removes what it can of the working folder
// once the copy has ended (the copy, its lock); a hidden cmd.exe that the
// copy started deletes the rest (the copy, what it moved there) a second
// after the copy has ended, and the next start of setup or of the
// uninstaller removes what a run that ended left (work_folder::RemoveDead).
// Nothing is left for a restart (MOVEFILE_DELAY_UNTIL_REBOOT), which
// deployment tools read as a restart pending, but a file of the
// installation that another program still holds (logged "pending restart").
//
// What goes is what setup listed in the folder's install list
// (runstate/install_list.h), the list itself, then the
// folders setup created where they are empty, innermost first; an
// installation recorded before setup kept a list loses the files every
// installation has (InstalledFiles). A line of the list that names nothing
// inside the installation folder is skipped, and the log says so. Setup's
// own temporary names left in the
// folder ("~kqold<n>.tmp" and the like) go too. A listed path that leads
// elsewhere (a link, a junction, under Wine a Unix symbolic link) is left
// alone, with what it leads to, and reported.
//
// Only what belongs to this installation goes: the registry records must
// name its folder (and it must not be a folder of the system, see
// product/removal_target.h), the association must start its
// "KIV Quindex.exe" and the shortcuts must point at it; files the user added
// stay, and so does the folder then (the log says that it "holds files that
// setup did not install" only when it does).
//
// An installation of the Windows Installer package (fspack msi), which
// records its ProductCode beside the installed version and whose App Paths
// entry names this folder, is Windows Installer's to remove: the first stage
// moves its own file out of the way and runs "msiexec /x <ProductCode>"
// (with /qn for /S), waits for it and ends with 0 when it removed the
// product (also when it asks for a restart, which nothing of the product
// needs), 2 when it was cancelled, 5 when another installation runs, 1
// otherwise.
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
//      recorded in another folder or in a folder of the system, or the
//      state folder of its scope cannot be used (a link there, or no rights
//      for it)
//   2  cancelled: the user answered No
//   3  bad command line: an unknown switch or a malformed value; nothing
//      was changed
//   4  damaged: the working copy did not hold this program's bytes when it
//      was to start; nothing was removed
//   5  busy: another installation or removal of KIV Quindex is running;
//      nothing was changed
// A log file that cannot be written changes no exit code (with the GUI a box
// says so once). The log has one end line, "finish", with the exit code the
// caller of uninstall.exe gets: the first stage writes it, silent once its
// copy has ended, with the GUI on handing over ("handed over", 0); the copy
// ends its part with a "removal" line of its outcome.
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
  kExitDamaged = 4,
  kExitBusy = 5,  // another installation or removal runs; nothing was changed
};

// Runs the uninstaller for its command line (arguments after the program
// name) and returns the process exit code (above).
int RunUninstaller(const std::vector<std::string>& args);

}  // namespace kiv
