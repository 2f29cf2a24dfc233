// Entry point of the setup program.
#include <windows.h>

#include "app/setup_main.h"
#include "platform/win/libraries.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // Libraries are looked for in the system folder only: a setup program is
  // usually run from a downloads folder, where a planted DLL could wait.
  RestrictLibrarySearch();
  return RunSetup();
}
