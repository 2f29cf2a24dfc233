// The setup program's command line, for administrators and for the tools
// that deploy it:
//
//   setup.exe [/S | /SILENT] [/D=<folder>] [/ASSOC=0|1] [/STARTMENU=0|1] [/DESKTOP=0|1]
//             [/CURRENTUSER | /ALLUSERS] [/LOG[=<file>]] [/? | /HELP]
//
// Switches are case-insensitive, start with '/' or '-', and are split as
// CommandLineToArgvW splits them, so a value with spaces is given quoted
// ("/D=C:\My Apps\KIV" or /D="C:\My Apps\KIV"); only an unquoted /D= (or
// /DIR=) after which no other switch follows takes the rest of the line as
// it stands, spaces included. A switch given twice counts as given last.
// The names other installers and msiexec use mean the same here: /VERYSILENT
// and /qn are /S; /SILENT, /PASSIVE and /qb the passive mode; /DIR= is /D=;
// /SUPPRESSMSGBOXES, /NORESTART and /SP- are accepted and change nothing (no
// box is ever shown unattended, and nothing here needs a restart). Without
// any argument the program is the plain interactive setup.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The log /LOG without a value writes, in the temporary folder.
inline constexpr const char* kTemporaryLogName = "KIV Quindex Setup.log";

struct SetupCommandLine {
  bool silent = false;                     // /S: no window and no box at all
  bool passive = false;                    // /SILENT: the dialog installs by itself and asks nothing
  bool help = false;                       // /? or /HELP
  std::optional<std::string> destination;  // /D=, a full path
  std::optional<bool> associate, start_menu, desktop;
  // /CURRENTUSER, /ALLUSERS (never both): the scope of the installation;
  // neither: the one the user's rights allow.
  bool current_user = false;
  bool all_users = false;
  std::string log_file;                    // /LOG=; empty: no log
  bool log_in_temp = false;                // /LOG alone: kTemporaryLogName in the temporary folder
  std::string error;                       // why the line is refused, naming the argument; "" when good

  // Nothing may wait for a person: silent or passive. With /S the passive
  // switches change nothing.
  bool Unattended() const { return silent || passive; }
};

// Reads the arguments after the program's name. An unknown switch, a
// malformed value, a destination that is not a full path of a folder (a
// relative name, a bare drive such as "C:", an existing file) or a log that
// names a folder is an error, and the rest is read on, so that /S and /LOG
// still decide how the error is reported (a log that names a folder is
// replaced by the temporary folder's, kTemporaryLogName). Words after /D=
// that are no switches are taken for the rest of an unquoted folder with
// spaces, and the error says to quote it or give /D= last. The first error
// is the one kept.
SetupCommandLine ParseSetupCommandLine(const std::vector<std::string>& args);

// The arguments after the program's name in a whole command line, as
// ParseSetupCommandLine reads them: split as CommandLineToArgvW splits them,
// except that an unquoted /D= or /DIR= that no other switch follows becomes
// one argument holding the rest of the line as it stands (trailing spaces
// dropped), so that /D=C:\Program Files\KIV works unquoted as the last switch.
std::vector<std::string> SplitSetupCommandLine(const std::wstring& command_line);

// The arguments of this process (SplitSetupCommandLine of its command line),
// in UTF-8.
std::vector<std::string> ProgramArguments();

// What /? shows: the switches of setup.exe and of uninstall.exe and the exit
// codes, in tables of two columns, each row on a line of its own. For a
// message box the second column of a table starts at one tab stop of the
// box's font for every row (measured with that font); as plain text, for
// the log, it is padded with spaces.
enum class UsageLayout { Boxed, PlainText };
std::string SetupUsage(UsageLayout layout);
