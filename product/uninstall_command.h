// The uninstaller's command line: the switches it takes, the arguments its
// first stage hands to its working copy, and quoting them so that
// CommandLineToArgvW splits them back exactly.
//
//   uninstall.exe [/S] [/LOG=<file>]                       first stage
//   uninstall.exe /remove <folder> [<process id> [<lock>]] [/S] [/LOG=<file>]
//                                                          the working copy
// <lock> is the value, in decimal, of the run lock's handle that the first
// stage lets its copy inherit (runstate/run_lock.h).
// Switches are case-insensitive and may come in any order; a value may be
// quoted as a whole ("/LOG=C:\a b\x.log") or after the equals sign
// (/LOG="C:\a b\x.log"), both of which CommandLineToArgvW hands over as one
// argument. /S may be repeated; everything else is given at most once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

inline constexpr const char* kUninstallUsage = "Usage: uninstall.exe [/S] [/LOG=<file>]";

// The uninstaller's working folders in the temporary folder
// (runstate/work_folder.h) begin so, and hold its copy ("uninstall.exe",
// "kq-uninstall-<n>.exe") and the installed uninstaller moved there while it
// runs ("installed-<n>.exe"). The next start of setup or of the uninstaller
// removes those of runs that have ended.
inline constexpr const char* kUninstallerWorkPrefix = "kq-uninstall-";
inline constexpr const char* kUninstallerCopyName = "uninstall.exe";
inline constexpr const char* kUninstallerMovedPrefix = "installed-";
// The names above, letters in any case, <n> one or more decimal digits.
bool IsUninstallerWorkName(const std::string& name);

struct UninstallOptions {
  bool silent = false;            // /S: no question, no message box
  std::string log_file;           // /LOG=<file>; empty: no log
  bool remove = false;            // /remove: this is the working copy
  std::string folder;             // the installation folder to remove
  uint32_t original_process = 0;  // the first stage's process id; 0: none given
  uint32_t lock_handle = 0;       // the inherited run lock's handle value; 0: none given
};

struct ParsedCommand {
  UninstallOptions options;  // as far as it was read; silent and log_file are
                             // set when they were valid, even beside an error
  std::string error;         // why the command line is refused; empty when fine
};

// Reads the arguments after the program name.
ParsedCommand ParseUninstallCommand(const std::vector<std::string>& args);

// The arguments the first stage starts its copy with: /remove, the folder,
// its own process id and the run lock's handle that the copy inherits, then
// /S and /LOG=<log_file> when given (log_file should be a full path: the copy
// runs in another folder).
std::vector<std::string> SecondStageArguments(const UninstallOptions& first, const std::string& folder,
                                              uint32_t process_id, uint32_t lock_handle, const std::string& log_file);

// One argument as it must appear in a command line for CommandLineToArgvW
// (and the C runtime) to give it back unchanged: as it is when it holds no
// space, tab or double quote and is not empty, else in double quotes with
// each double quote escaped and the backslashes before one doubled.
std::string QuoteArgument(std::string_view arg);

// A whole command line: the program in double quotes (the first argument
// knows no escapes), then each argument quoted.
std::string CommandLine(const std::string& program, const std::vector<std::string>& args);

}  // namespace kiv
