// Entry point of "KIV Quindex.exe": opens the file named by the first
// argument (as the ".kiv" association passes it), else an empty index.
#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "platform/win/text.h"
#include "product/win/viewer.h"
#include "product/win/viewer_ids.h"
#include "product/win/winutil.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
  InitCommonControls();
  kiv::ViewerWindow window;
  if (!window.Create(instance)) {
    MessageBoxW(nullptr, text::ToWide("KIV Quindex could not create its window.").c_str(),
                text::ToWide("KIV Quindex").c_str(), MB_OK | MB_ICONERROR);
    return 1;
  }
  // The file is read before the window appears, so it never shows an empty
  // index first.
  std::vector<std::string> args = kiv::CommandLineArguments();
  if (!args.empty() && !args[0].empty()) window.OpenFile(args[0]);
  ShowWindow(window.hwnd(), show);
  UpdateWindow(window.hwnd());

  HACCEL accelerators = LoadAcceleratorsW(instance, MAKEINTRESOURCEW(IDR_ACCELERATORS));
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (TranslateAcceleratorW(window.hwnd(), accelerators, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return int(msg.wParam);
}
