// A small window for the driver's own test: a label, an edit inside a group
// box, two check boxes and three buttons, with a known layout.
//   driver_sample.exe [EXIT_CODE [SPLASH_MS]]
// With SPLASH_MS it first shows the hourglass and a borderless "Sample Splash"
// window, centred on the screen, and blocks for that long without pumping
// messages, as a program busy starting up does.
// "&Ask" asks a yes/no question about the edit's text and shows the answer in
// the label under the check boxes; "&Error" shows an error box; "&Quit" and
// the close box end the program with EXIT_CODE (default 0). While "&Busy" is
// checked the window shows the hourglass. Tab order: the edit, "&Remember",
// "&Busy", "&Error", "&Ask", "&Quit"; "&Ask" has the focus at the start.
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

enum : int { kName = 100, kFolder, kEdit, kRemember, kBusy, kError, kAsk, kQuit, kAnswer };
constexpr char kCaption[] = "Driver Sample";
int g_exit_code = 0;

HWND Add(HWND parent, const char* cls, const char* text, DWORD style, int x, int y, int w, int h, int id,
         DWORD exstyle = 0) {
  HWND c = CreateWindowExA(exstyle, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleA(nullptr), nullptr);
  SendMessageA(c, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
  return c;
}

bool Busy(HWND window) { return IsDlgButtonChecked(window, kBusy) == BST_CHECKED; }

void OnCommand(HWND window, int id) {
  switch (id) {
    case kAsk: {
      char path[MAX_PATH] = {};
      GetWindowTextA(GetDlgItem(GetDlgItem(window, kFolder), kEdit), path, sizeof path);
      std::string question = std::string("Continue with\n") + path + "?";
      int answer = MessageBoxA(window, question.c_str(), kCaption, MB_YESNO | MB_ICONQUESTION);
      SetDlgItemTextA(window, kAnswer, answer == IDYES ? "answer: yes" : "answer: no");
      break;
    }
    case kError:
      MessageBoxA(window, "Something went wrong.", kCaption, MB_OK | MB_ICONERROR);
      break;
    case kBusy:
      SetCursor(LoadCursorA(nullptr, Busy(window) ? IDC_WAIT : IDC_ARROW));
      break;
    case kQuit:
      DestroyWindow(window);
      break;
  }
}

LRESULT CALLBACK WindowProc(HWND window, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE: {
      Add(window, "Static", "&Name:", SS_LEFT, 10, 14, 60, 16, kName);
      HWND group = Add(window, "Button", "Folder", BS_GROUPBOX, 10, 40, 340, 60, kFolder, WS_EX_CONTROLPARENT);
      Add(group, "Edit", "C:\\Sample", WS_TABSTOP | ES_AUTOHSCROLL, 10, 24, 250, 21, kEdit, WS_EX_CLIENTEDGE);
      Add(window, "Button", "&Remember", BS_AUTOCHECKBOX | WS_TABSTOP, 20, 110, 150, 17, kRemember);
      CheckDlgButton(window, kRemember, BST_CHECKED);
      Add(window, "Button", "&Busy", BS_AUTOCHECKBOX | WS_TABSTOP, 20, 132, 150, 17, kBusy);
      Add(window, "Static", "", SS_LEFT, 190, 110, 160, 16, kAnswer);
      Add(window, "Button", "&Error", BS_PUSHBUTTON | WS_TABSTOP, 10, 165, 75, 25, kError);
      Add(window, "Button", "&Ask", BS_DEFPUSHBUTTON | WS_TABSTOP, 190, 165, 75, 25, kAsk);
      Add(window, "Button", "&Quit", BS_PUSHBUTTON | WS_TABSTOP, 275, 165, 75, 25, kQuit);
      return 0;
    }
    case WM_COMMAND:
      if (HIWORD(wp) == BN_CLICKED) OnCommand(window, LOWORD(wp));
      return 0;
    case WM_SETCURSOR:
      if (Busy(window)) {
        SetCursor(LoadCursorA(nullptr, IDC_WAIT));
        return TRUE;
      }
      break;
    case WM_DESTROY:
      PostQuitMessage(g_exit_code);
      return 0;
  }
  return DefWindowProcA(window, msg, wp, lp);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
  if (__argc > 1) g_exit_code = std::atoi(__argv[1]);
  HWND splash = nullptr;
  if (__argc > 2) {
    SetCursor(LoadCursorA(nullptr, IDC_WAIT));
    const int w = 240, h = 60;
    splash = CreateWindowExA(WS_EX_TOPMOST, "Static", "Sample Splash", WS_POPUP | WS_BORDER | SS_CENTER,
                             (GetSystemMetrics(SM_CXSCREEN) - w) / 2, (GetSystemMetrics(SM_CYSCREEN) - h) / 2, w, h,
                             nullptr, nullptr, instance, nullptr);
    ShowWindow(splash, SW_SHOWNORMAL);
    UpdateWindow(splash);
    Sleep(std::atoi(__argv[2]));
  }
  WNDCLASSA wc = {};
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = "KqDriverSample";
  RegisterClassA(&wc);

  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
  RECT r = {0, 0, 360, 200};
  AdjustWindowRectEx(&r, style, FALSE, 0);
  HWND window = CreateWindowExA(0, "KqDriverSample", kCaption, style, 100, 100, r.right - r.left,
                                r.bottom - r.top, nullptr, nullptr, instance, nullptr);
  ShowWindow(window, show);
  SetFocus(GetDlgItem(window, kAsk));
  if (splash) {
    DestroyWindow(splash);
    SetCursor(LoadCursorA(nullptr, IDC_ARROW));
  }

  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    if (IsDialogMessageA(window, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return static_cast<int>(msg.wParam);
}
