// Entry point of "KIV Quindex.exe": opens the file named by the first
// argument (as the ".kiv" association passes it), else an empty index.
#include <windows.h>
#include <commctrl.h>

#include <cstdlib>

#include "product/win/viewer.h"
#include "product/win/viewer_ids.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
  InitCommonControls();
  kiv::ViewerWindow window;
  if (!window.Create(instance)) {
    MessageBoxA(nullptr, "KIV Quindex could not create its window.", "KIV Quindex", MB_OK | MB_ICONERROR);
    return 1;
  }
  // The file is read before the window appears, so it never shows an empty
  // index first.
  if (__argc > 1 && __argv[1][0] != '\0') window.OpenFile(__argv[1]);
  ShowWindow(window.hwnd(), show);
  UpdateWindow(window.hwnd());

  HACCEL accelerators = LoadAcceleratorsA(instance, MAKEINTRESOURCEA(IDR_ACCELERATORS));
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    if (TranslateAcceleratorA(window.hwnd(), accelerators, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return int(msg.wParam);
}
