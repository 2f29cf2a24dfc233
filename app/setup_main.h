// The setup program's start-up: splash, setup dialog, message loop.
#pragma once

// The program's exit codes.
constexpr int kExitInstalled = 0;
constexpr int kExitFailed = 1;         // the install failed (its error report was shown)
constexpr int kExitCancelled = 2;      // the user cancelled or stopped it
constexpr int kExitBadCommandLine = 3;
constexpr int kExitDamaged = 4;        // the program cannot read what it carries

// Makes every class of the setup dialog's form data known to the reader.
void RegisterSetupClasses();

// Runs the program and returns its exit code.
int RunSetup();
