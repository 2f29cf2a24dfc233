// The setup program's windows and nothing else: the same manifest, libraries
// and start-up order (hourglass, a splash that is shown, painted and active,
// the common controls, COM, then the dialog with its fourteen controls, whose
// activation removes the splash), without form data, payload, pictures, icons
// or registry. Its time to the dialog is the least that any program starting
// this way can take, and the benchmark sets the setup program beside it.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

namespace {

HWND splash = nullptr;
HFONT font = nullptr;

// One row of the tables in WinMain. MakeWindow always adds WS_CHILD and WS_CLIPSIBLINGS, so style
// holds only what differs. Positions are pixels in the parent's client area.
struct Child {
  const char* window_class;
  const char* caption;
  DWORD style;
  int left, top, width, height;
};

// Closes the splash when another window of the program takes the activation. DefWindowProcA
// answers the WM_CLOSE by destroying the window.
LRESULT CALLBACK SplashProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_ACTIVATE && LOWORD(wp) == WA_INACTIVE) {
    SetCursor(LoadCursor(nullptr, IDC_ARROW));
    // Posted rather than sent, so the splash isn't destroyed in the middle of the activation
    // change. The message waits until WinMain reaches its loop.
    PostMessageA(hwnd, WM_CLOSE, 0, 0);
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

LRESULT CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Only the dialog ends the message loop. The splash needs its own procedure, since its
  // destruction would otherwise quit the program as soon as the dialog appeared.
  if (msg == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcA(hwnd, msg, wp, lp);
}

// Builds a centred window and its children, without showing it. The font must exist before the
// call, and count must match the length of the children table.
HWND MakeWindow(const char* window_class, const char* caption, DWORD style, DWORD ex_style, int client_width,
                int client_height, const Child* children, int count, HINSTANCE instance) {
  RECT r{0, 0, client_width, client_height};
  // Grows the client size to the outer size; left and top may turn negative, hence the
  // subtractions. The borderless splash stays 289 wide, so on a 1920 pixel screen it starts at
  // (1920 - 289) / 2 = 815.
  AdjustWindowRectEx(&r, style, FALSE, ex_style);
  int w = r.right - r.left, h = r.bottom - r.top;
  HWND hwnd = CreateWindowExA(ex_style, window_class, caption, style, (GetSystemMetrics(SM_CXSCREEN) - w) / 2,
                              (GetSystemMetrics(SM_CYSCREEN) - h) / 2, w, h, nullptr, nullptr, instance, nullptr);
  SendMessageA(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  for (int i = 0; i < count; ++i) {
    const Child& c = children[i];
    // For a child window the menu argument carries its identifier, here 100 plus the table index:
    // "Install", at index 11, gets 111.
    HWND child = CreateWindowExA(0, c.window_class, c.caption, WS_CHILD | WS_CLIPSIBLINGS | c.style,
                                 c.left, c.top, c.width, c.height, hwnd, reinterpret_cast<HMENU>(INT_PTR(100 + i)),
                                 instance, nullptr);
    SendMessageA(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
  return hwnd;
}

void RegisterWindowClass(const char* name, WNDPROC proc, HINSTANCE instance) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  // A class background given as a system colour must be the colour index plus one.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = name;
  RegisterClassA(&wc);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  RegisterWindowClass("BareSplash", SplashProc, instance);
  RegisterWindowClass("BareDialog", DialogProc, instance);
  // A negative height asks for the character height rather than the cell height.
  font = CreateFontA(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, "MS Sans Serif");

  const DWORD V = WS_VISIBLE;  // the progress bar alone starts hidden
  SetCursor(LoadCursor(nullptr, IDC_WAIT));
  static const Child kSplashParts[] = {
      {"STATIC", "", V | SS_BLACKFRAME, 8, 8, 273, 49},
      {"STATIC", "", V | SS_ICON, 16, 16, 32, 32},
      {"STATIC", "Starting ...", V | SS_LEFT, 64, 24, 202, 16},
  };
  splash = MakeWindow("BareSplash", "Bare Splash", WS_POPUP, WS_EX_TOPMOST, 289, 68, kSplashParts, 3, instance);
  ShowWindow(splash, SW_SHOW);
  // Paints at once; otherwise WM_PAINT would wait for the message loop, which starts only after
  // the dialog is built.
  UpdateWindow(splash);

  // Registers the progress bar's class, without which the last row of the dialog's table could not
  // be created.
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  HRESULT com = CoInitialize(nullptr);
  static const Child kDialogParts[] = {
      {"STATIC", "", V | SS_BITMAP, 8, 8, 129, 273},
      {"STATIC", "", V | SS_ICON, 16, 16, 32, 32},
      {"STATIC", "Welcome", V | SS_LEFT, 144, 8, 283, 16},
      {WC_EDITA, "", V | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 152, 96, 313, 21},
      {"BUTTON", "Browse ...", V | BS_PUSHBUTTON | BS_FLAT, 472, 96, 81, 23},
      {"BUTTON", "Folder", V | BS_GROUPBOX, 136, 72, 425, 65},  // below the two it frames
      {"BUTTON", "One", V | BS_AUTOCHECKBOX | WS_TABSTOP, 176, 152, 217, 17},
      {"BUTTON", "Two", V | BS_AUTOCHECKBOX | WS_TABSTOP, 176, 176, 209, 17},
      {"BUTTON", "Three", V | BS_AUTOCHECKBOX | WS_TABSTOP, 176, 200, 217, 17},
      {"STATIC", "", V | SS_ETCHEDHORZ, 136, 232, 417, 9},
      {"BUTTON", "Read me", V | BS_PUSHBUTTON | WS_TABSTOP, 144, 256, 137, 25},
      {"BUTTON", "Install", V | BS_DEFPUSHBUTTON | WS_TABSTOP, 392, 256, 75, 25},
      {"BUTTON", "Cancel", V | BS_PUSHBUTTON | WS_TABSTOP, 480, 256, 75, 25},
      {PROGRESS_CLASSA, "", 0, 0, 292, 569, 12},
  };
  HWND dialog = MakeWindow("BareDialog", "Bare Setup Windows", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_DLGFRAME,
                           WS_EX_CONTROLPARENT | WS_EX_WINDOWEDGE, 569, 292, kDialogParts, 14, instance);
  // Activating the dialog deactivates the splash, which sets off SplashProc's close.
  ShowWindow(dialog, SW_SHOW);
  MSG msg;
  // Ends on WM_QUIT, which returns 0, and also on an error, which returns -1.
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    // Gives this ordinary window a dialog's Tab and arrow keys. Messages handled here must not be
    // dispatched again; the splash's WM_CLOSE falls through to the dispatch below.
    if (IsDialogMessageA(dialog, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  // CoUninitialize must balance each successful CoInitialize, S_FALSE included, and no failed one.
  if (SUCCEEDED(com)) CoUninitialize();
  DeleteObject(font);
  return 0;
}
