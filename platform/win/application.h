// The application object: title, message loop, the standard error report,
// the plain and information message boxes, the last-resort start-up report,
// and the screen-wide cursor.
#pragma once

#include <windows.h>

#include <exception>
#include <functional>
#include <string>

#include "platform/win/handles.h"

class TForm;

enum class TCursor { Default, HourGlass };

// The screen-wide cursor: while it is not Default, every window of the
// program shows it.
class TScreen {
 public:
  TCursor Cursor() const { return cursor_; }
  void SetCursor(TCursor cursor);
  // The system cursor for a cursor kind.
  static HCURSOR CursorHandle(TCursor cursor);

 private:
  TCursor cursor_ = TCursor::Default;
};

class TApplication {
 public:
  const std::string& Title() const { return title_; }
  void SetTitle(const std::string& title);

  // The application's own window: no owner, no size, captioned with the
  // title. It is the program's entry in the task bar while the main form is
  // up (it shows and hides with it), as an application's title is: a form
  // made after it without an owner of its own is owned by it, and so has no
  // entry of its own. Activated from the task bar, it hands the activation
  // to the window of the program last active (the main form, where the
  // system does not say which); asked to close, it asks the main form. Made
  // once, on the main thread, before the forms it owns.
  void CreateHandle();
  HWND Handle() const { return handle_.get(); }  // null until made
  void ShowHandle(bool shown);

  // The main window: closing it ends Run.
  TForm* MainForm() const { return main_form_; }
  void SetMainForm(TForm* form) { main_form_ = form; }

  // Shows the main form and dispatches messages until it closes. An
  // exception from the showing (OnShow) is handled as HandleException does.
  void Run();
  // Handles the messages waiting in the queue, then returns (for work that
  // runs long on this thread and wants its windows to paint).
  void ProcessMessages();
  // Ends the message loop; the program ends with ExitCode.
  void Terminate();
  int ExitCode() const { return exit_code_; }
  void SetExitCode(int code) { exit_code_ = code; }

  // The standard error report: captioned with the title, error icon, one OK,
  // the message with the full-stop rule of ReportText.
  void ShowError(const std::string& message);
  // The error report for an exception that reached an event handler's
  // boundary; the program then ends with exit code 1.
  void HandleException(const std::exception& e);
  // A question for the user, captioned with the title, over the main form
  // while it is visible: flags are MB_* buttons and icon; returns the ID*
  // of the button pressed.
  int Ask(const std::string& text, UINT flags);
  // Non-fatal messages: centred on the screen, captioned with the title, OK.
  void ShowMessage(const std::string& text);
  // The information box: captioned "Information" (or the caption given), one
  // OK button.
  void ShowInformation(const std::string& text, const std::string& caption = "Information");
  // Last resort for a failure while starting: the task-modal "Application
  // Error" box. The caller then ends the process with exit code 1.
  static void ShowStartupFailure(const std::exception& e);

  // Text shown by the error report: the message with a full stop appended when
  // its last character sorts after ".".
  static std::string ReportText(const std::string& message);
  // Text of the start-up report.
  static std::string StartupFailureText(const std::exception& e, const std::string& module);

  // Test seam: when set, every box the application shows goes here instead
  // (caption, text, MB_* flags) and returns IDOK.
  std::function<int(const std::string&, const std::string&, UINT)> message_box_hook;

 private:
  int Box(HWND owner, const std::string& text, const std::string& caption, UINT flags);
  // Dispatches one message as the loop does (dialog keys first).
  static void Dispatch(MSG& msg);
  std::string title_;
  unique_hwnd handle_;
  TForm* main_form_ = nullptr;
  int exit_code_ = 0;
};

extern TApplication Application;
extern TScreen Screen;
