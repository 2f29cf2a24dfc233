// The setup program's start-up: splash, setup dialog, message loop.
#pragma once

// The program's exit codes.
constexpr int kExitInstalled = 0;
constexpr int kExitFailed = 1;         // the install failed (its error report was shown)
constexpr int kExitCancelled = 2;      // the user cancelled or stopped it
constexpr int kExitBadCommandLine = 3;
constexpr int kExitDamaged = 4;        // the program cannot read what it carries
constexpr int kExitBusy = 5;           // another installation or removal of KIV Quindex is running
constexpr int kExitFilesInUse = 6;     // files to replace are in use and no one can be asked (EFilesInUse)
constexpr int kExitDiskFull = 7;       // not enough free space (EDiskFull)
constexpr int kExitUndoIncomplete = 8; // failed, and not every change could be undone (EUndoIncomplete)

// Makes every class of the setup dialog's form data known to the reader.
void RegisterSetupClasses();

// Runs the program and returns its exit code.
int RunSetup();
