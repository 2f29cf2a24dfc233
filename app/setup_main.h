// The setup program's start-up: splash, setup dialog, message loop.
#pragma once

// Runs the program and returns its exit code: 0 when the dialog closes,
// 1 when the dialog could not be made.
int RunSetup();
