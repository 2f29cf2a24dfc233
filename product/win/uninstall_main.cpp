// Entry point of "uninstall.exe".
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "product/win/uninstaller.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  std::vector<std::string> args(__argv + (__argc > 0 ? 1 : 0), __argv + __argc);
  return kiv::RunUninstaller(args);
}
