// The setup program's command line, for administrators who deploy it:
//
//   setup.exe [/S] [/D=<folder>] [/ASSOC=0|1] [/STARTMENU=0|1] [/DESKTOP=0|1] [/LOG=<file>] [/? | /HELP]
//
// Switches are case-insensitive and split as CommandLineToArgvW splits them,
// so a value with spaces is given quoted ("/D=C:\My Apps\KIV" or
// /D="C:\My Apps\KIV"); a switch given twice counts as given last. Without
// any argument the program is the plain interactive setup.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct SetupCommandLine {
  bool silent = false;                     // /S: no window and no box at all
  bool help = false;                       // /? or /HELP
  std::optional<std::string> destination;  // /D=
  std::optional<bool> associate, start_menu, desktop;
  std::optional<bool> all_users;           // /ALLUSERS: true, /CURRENTUSER: false
  std::string log_file;                    // /LOG=; empty: no log
  std::string error;                       // why the line is refused, naming the argument; "" when good
};

// Reads the arguments after the program's name. An unknown switch or a
// malformed value is an error, and the rest is read on, so that /S and /LOG
// still decide how the error is reported.
SetupCommandLine ParseSetupCommandLine(const std::vector<std::string>& args);

// The arguments of this process (after its name), in UTF-8.
std::vector<std::string> ProgramArguments();

// What /? shows: the switches and the exit codes.
extern const char kSetupUsage[];
