#include "platform/win/application.h"

#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/win/controls.h"
#include "platform/win/text.h"

TApplication Application;
TScreen Screen;

namespace {

// Posted by the application's window to itself when it is activated: once
// that activation is over, it goes on to the window of the program last
// active.
constexpr UINT kPassActivation = WM_APP;

LRESULT CALLBACK ApplicationProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_ACTIVATE:
      if (LOWORD(wp) != WA_INACTIVE) PostMessageW(hwnd, kPassActivation, 0, 0);
      break;
    case kPassActivation: {
      // Wine keeps no last active popup for an owner: then the main form.
      HWND last = GetLastActivePopup(hwnd);
      if (last == hwnd && Application.MainForm()) last = Application.MainForm()->Handle();
      if (GetActiveWindow() == hwnd && last != hwnd && IsWindowVisible(last) && IsWindowEnabled(last))
        SetActiveWindow(last);
      return 0;
    }
    case WM_CLOSE:  // never destroyed before the forms it owns
      if (TForm* main = Application.MainForm(); main && IsWindowVisible(main->Handle()))
        PostMessageW(main->Handle(), WM_CLOSE, 0, 0);
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

void TApplication::SetTitle(const std::string& title) {
  title_ = title;
  if (handle_) SetWindowTextW(handle_.get(), text::ToWide(title_).c_str());
}

void TApplication::CreateHandle() {
  if (handle_) return;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = ApplicationProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  // The program's icon, under the name an application's icon has; the
  // system finds its small size in the same resource.
  wc.hIcon = LoadIconW(wc.hInstance, L"MAINICON");
  wc.lpszClassName = L"TApplication";
  RegisterClassExW(&wc);
  // In the middle of the screen, where the system centres what it relates to it.
  handle_.reset(CreateWindowExW(0, wc.lpszClassName, text::ToWide(title_).c_str(),
                                WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, GetSystemMetrics(SM_CXSCREEN) / 2,
                                GetSystemMetrics(SM_CYSCREEN) / 2, 0, 0, nullptr, nullptr, wc.hInstance, nullptr));
}

void TApplication::ShowHandle(bool shown) {
  if (handle_) ShowWindow(handle_.get(), shown ? SW_SHOWNA : SW_HIDE);
}

HCURSOR TScreen::CursorHandle(TCursor cursor) {
  return LoadCursor(nullptr, cursor == TCursor::HourGlass ? IDC_WAIT : IDC_ARROW);
}

void TScreen::SetCursor(TCursor cursor) {
  cursor_ = cursor;
  // Show it now; windows keep it through WM_SETCURSOR (TControl).
  POINT p;
  GetCursorPos(&p);
  if (cursor == TCursor::Default)
    SetCursorPos(p.x, p.y);  // lets the window under the mouse choose again
  ::SetCursor(CursorHandle(cursor));
}

void TApplication::Dispatch(MSG& msg) {
  HWND dialog = GetActiveWindow();
  // Null when the active window is not one of the program's forms; the message then skips the
  // dialog keys.
  TForm* active = TForm::FromWindow(dialog);
  if (active && IsDialogMessageW(dialog, &msg)) return;
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
}

void TApplication::Run() {
  if (!main_form_) return;
  try {
    main_form_->Show();
  } catch (const std::exception& e) {
    HandleException(e);
  }
  // Until WM_QUIT, which is taken out of the queue with it: left there, it
  // would end the first message box shown after the loop at once.
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) Dispatch(msg);
}

void TApplication::ProcessMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {  // for the loop that waits for it
      // Taking WM_QUIT from the queue would hide it from Run, so it is posted again. The return
      // matters: another peek would find it at once, without end.
      PostQuitMessage(int(msg.wParam));
      return;
    }
    Dispatch(msg);
  }
}

void TApplication::Terminate() {
  main_form_ = nullptr;
  PostQuitMessage(0);
}

int TApplication::Box(HWND owner, const std::string& text, const std::string& caption, UINT flags) {
  if (message_box_hook) return message_box_hook(caption, text, flags);
  return ::MessageBoxW(owner, text::ToWide(text).c_str(), text::ToWide(caption).c_str(), flags);
}

std::string TApplication::ReportText(const std::string& message) {
  // "Disk full" gains a full stop, and so does "Retry?", since "?" sorts after "."; "Done!" and
  // "(none)" stay as they are. The unsigned cast makes the bytes of UTF-8 letters count as high,
  // not negative.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
  return message;
}

void TApplication::ShowError(const std::string& message) {
  HWND owner = main_form_ && IsWindowVisible(main_form_->Handle()) ? main_form_->Handle() : nullptr;
  Box(owner, ReportText(message), title_, MB_OK | MB_ICONERROR | (owner ? 0 : MB_TASKMODAL));
}

void TApplication::HandleException(const std::exception& e) {
  // Reported before Terminate, which clears the main form that the box uses as its owner.
  ShowError(e.what());
  exit_code_ = 1;
  if (main_form_) Terminate();
}

int TApplication::Ask(const std::string& text, UINT flags) {
  HWND owner = main_form_ && IsWindowVisible(main_form_->Handle()) ? main_form_->Handle() : nullptr;
  return Box(owner, text, title_, flags | (owner ? 0 : MB_TASKMODAL));
}

void TApplication::ShowMessage(const std::string& text) { Box(nullptr, text, title_, MB_OK | MB_TASKMODAL); }

void TApplication::ShowInformation(const std::string& text, const std::string& caption) {
  Box(nullptr, text, caption, MB_OK | MB_ICONINFORMATION | MB_TASKMODAL);
}

std::string TApplication::StartupFailureText(const std::exception& e, const std::string& module) {
  const auto* ours = dynamic_cast<const Exception*>(&e);
  std::string message = e.what();
  if (message.empty() || message.back() != '.') message += ".";
  // An exception of another type shows as "Exception" at 00000000. The address is cut to its low
  // 32 bits to fit %08X.
  return Format("Exception %s in module %s at %08X.\r\n%s", ours ? ours->ClassName() : "Exception",
                module.c_str(), static_cast<unsigned>(reinterpret_cast<uintptr_t>(ours ? ours->Address() : nullptr)),
                message.c_str());
}

void TApplication::ShowStartupFailure(const std::exception& e) {
  Application.Box(nullptr, StartupFailureText(e, files::BaseName(files::ProgramPath())), "Application Error",
                  MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

