// The setup program's start-up: splash, setup dialog, message loop; and the
// one mapping from an install's outcome to the program's exit code.
#pragma once

#include <exception>

// The program's exit codes, the same in every mode.
constexpr int kExitInstalled = 0;
constexpr int kExitFailed = 1;         // the install failed (its error report was shown)
constexpr int kExitCancelled = 2;      // the user cancelled or stopped it
constexpr int kExitBadCommandLine = 3; // also: the log of an unattended run cannot be written
constexpr int kExitDamaged = 4;        // the program cannot read what it carries
constexpr int kExitBusy = 5;           // another installation or removal of KIV Quindex is running
constexpr int kExitFilesInUse = 6;     // files to replace are in use and no one can be asked (EFilesInUse)
constexpr int kExitDiskFull = 7;       // not enough free space (EDiskFull)
constexpr int kExitUndoIncomplete = 8; // failed, and not every change could be undone (EUndoIncomplete)

// The exit code of an install that ended with e: EAbort 2, EFilesInUse 6,
// EDiskFull 7, EUndoIncomplete 8, anything else 1. The silent install, the
// passive and the interactive dialog all end through this.
int ExitCodeFor(const std::exception& e);
// What an exit code means ("installed", "cancelled", ...), for the last line
// of the log; "unknown" for a code the program never ends with.
const char* ExitCodeMeaning(int code);

// Makes every class of the setup dialog's form data known to the reader.
void RegisterSetupClasses();

// Runs the program and returns its exit code.
int RunSetup();
