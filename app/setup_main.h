// The setup program's start-up: splash, setup dialog, message loop.
#pragma once

// Makes every class of the setup dialog's form data known to the reader.
void RegisterSetupClasses();

// Runs the program and returns its exit code: 0 when the dialog closes,
// 1 when the dialog could not be made.
int RunSetup();
