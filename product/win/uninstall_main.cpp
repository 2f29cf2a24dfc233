// Entry point of "uninstall.exe".
#include <windows.h>

#include "product/win/uninstaller.h"
#include "product/win/winutil.h"

// Runs either stage of the uninstaller, as the arguments choose, and returns its exit code.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return kiv::RunUninstaller(kiv::CommandLineArguments()); }
