// "uninstall.exe": removes what the setup program wrote for the installation
// in the uninstaller's own folder.
//
// A running program cannot delete its own file, so the work is done by a
// copy: the uninstaller in the installation folder asks for confirmation,
// copies itself into the temporary folder and starts the copy with
//   /remove "<installation folder>" <process id of the original>
// then ends. The copy waits for the original to end, removes the
// installation (uninstall.exe included), reports the result, and marks its
// own file for deletion at the next restart (MoveFileEx with
// MOVEFILE_DELAY_UNTIL_REBOOT).
//
// Only what belongs to this installation goes: the registry records must
// name its folder, the association must start its "KIV Quindex.exe" and the
// shortcuts must point at it; files the user added stay, and so does the
// folder then.
#pragma once

#include <string>
#include <vector>

namespace kiv {

// Caption of every message box the uninstaller shows.
inline constexpr const char* kUninstallCaption = "KIV Quindex Uninstall";

// Runs the uninstaller for its command line (arguments after the program
// name) and returns the process exit code: 0 when removed, cancelled or
// nothing was installed, 1 on failure.
int RunUninstaller(const std::vector<std::string>& args);

}  // namespace kiv
