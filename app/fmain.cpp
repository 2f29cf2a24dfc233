#include "app/fmain.h"

#include "app/helpform.h"
#include "app/install_sequence.h"
#include "app/setup_main.h"
#include "platform/exceptions.h"
#include "registration/install.h"

namespace {

const char kInstalledText[] = "KIV quindex installed.";
const char kStopQuestion[] =
    "Stop the installation? Everything it has done so far will be undone.";

// Posted by FormShow in passive mode: the install starts once the dialog is
// up. A registered message, so that it can never be one the forms layer
// posts to its windows for itself.
UINT StartInstallMessage() {
  static UINT message = 0;  // the dialog's thread is the only one asking
  if (!message) message = RegisterWindowMessageW(L"KIV Quindex Setup: start the install");
  return message;
}

const char kFileInUseAdvice[] =
    ": close it, then click Retry.\r\n\r\nCancel stops the installation; nothing has been changed.";

}  // namespace

// The install's progress on this dialog: the bar, the windows kept painting,
// the questions asked over the dialog.
class TForm1::InstallProgress : public InstallSink {
 public:
  explicit InstallProgress(TForm1& form) : form_(form) {}
  void Progress(int position) override { form_.progress->SetPosition(position); }
  // Messages are handled the first time (a close request queued with the
  // click is asked about before anything changes), then at most every
  // kMessageIntervalMs: a step that follows another within a few
  // milliseconds gains nothing from a paint of its own, and each paint of the
  // bar costs milliseconds under Wine.
  bool KeepGoing() override {
    if (GetTickCount() - last_handled_ >= kMessageIntervalMs) {
      Application.ProcessMessages();
      last_handled_ = GetTickCount();
    }
    return !form_.stop_requested_;
  }
  bool RetryFileInUse(const std::string& path) override {
    if (form_.passive) {
      form_.Log("file in use", "failed", path);
      throw EFilesInUse(FileInUseText(path));
    }
    Screen.SetCursor(TCursor::Default);
    int answer = Application.Ask(FileInUseText(path) + kFileInUseAdvice, MB_RETRYCANCEL | MB_ICONWARNING);
    Screen.SetCursor(TCursor::HourGlass);
    form_.Log("file in use", answer == IDRETRY ? "retry" : "cancelled", path);
    return answer == IDRETRY;
  }
  void Step(const char* step, const char* outcome, const std::string& detail) override {
    form_.Log(step, outcome, detail);
  }

 private:
  static constexpr DWORD kMessageIntervalMs = 25;
  TForm1& form_;
  DWORD last_handled_ = GetTickCount() - kMessageIntervalMs;  // so that the first call handles them
};

TForm1::TForm1(TStream& form_data, bool make_windows) : TForm(nullptr) {
  Load(form_data, make_windows);
  Image1 = Part<TImage>("Image1");
  Image2 = Part<TImage>("Image2");
  Label1 = Part<TLabel>("Label1");
  GroupBox1 = Part<TGroupBox>("GroupBox1");
  e_Dir = Part<TEdit>("e_Dir");
  SpeedButton1 = Part<TSpeedButton>("SpeedButton1");
  chb_Associate = Part<TCheckBox>("chb_Associate");
  chb_StartMenu = Part<TCheckBox>("chb_StartMenu");
  chb_Desktop = Part<TCheckBox>("chb_Desktop");
  Bevel1 = Part<TBevel>("Bevel1");
  b_ReadMe = Part<TButton>("b_ReadMe");
  b_Install = Part<TButton>("b_Install");
  b_Cancel = Part<TButton>("b_Cancel");
  progress = Part<TProgressBar>("progress");
  FolderBrowse = Part<TFolderBrowse>("FolderBrowse");
  Zip = Part<TZipMaster>("Zip");
  fs_zipdll = Part<TFileSource>("fs_zipdll");
  fs_unzdll = Part<TFileSource>("fs_unzdll");
  fs_zip = Part<TFileSource>("fs_zip");
}

TNotifyEvent TForm1::MethodAddress(const std::string& name) {
  using Handler = void (TForm1::*)(TComponent*);
  static const struct {
    const char* name;
    Handler handler;
  } kHandlers[] = {
      {"FormCreate", &TForm1::FormCreate},         {"FormShow", &TForm1::FormShow},
      {"f_fromClick", &TForm1::f_fromClick},       {"b_ReadMeClick", &TForm1::b_ReadMeClick},
      {"b_CancelClick", &TForm1::b_CancelClick},   {"b_InstallClick", &TForm1::b_InstallClick},
  };
  for (const auto& h : kHandlers)
    if (name == h.name) return [this, handler = h.handler](TComponent* sender) { (this->*handler)(sender); };
  return TForm::MethodAddress(name);
}

void TForm1::FormCreate(TComponent*) {}

void TForm1::FormShow(TComponent*) {
  // An archive whose list cannot be read is the install's to report.
  int megabytes = RequiredMegabytes(0);
  try {
    InstallPayload payload{*fs_zipdll, *fs_unzdll, *fs_zip, *Zip};
    megabytes = RequiredMegabytes(InstallNeeds(payload));
  } catch (const std::exception&) {
  }
  Label1->SetCaption(Format("Welcome to KIV Quindex %s Install program.\r\n"
                            "It is recommend to close all other programs you are running.\r\n"
                            "Disk space required: %d MB\r\n",
                            release.version.c_str(), megabytes));
  e_Dir->SetText(preset_destination ? *preset_destination : GetDefaultInstallDir(scope));
  ChangeHeight(-progress->Height());  // the strip of the hidden progress bar
  if (passive) PostMessageW(Handle(), StartInstallMessage(), 0, 0);
}

LRESULT TForm1::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (!passive || msg != StartInstallMessage()) return TForm::WndProc(msg, wp, lp);
  try {
    b_InstallClick(b_Install);
  } catch (const std::exception& e) {
    Application.HandleException(e);
  }
  return 0;
}

void TForm1::f_fromClick(TComponent*) {
  FolderBrowse->SetDirectory(e_Dir->Text());
  if (FolderBrowse->Execute(*this)) e_Dir->SetText(FolderBrowse->Directory());
}

void TForm1::b_ReadMeClick(TComponent*) {
  Screen.SetCursor(TCursor::HourGlass);
  auto restore = scope_exit([] { Screen.SetCursor(TCursor::Default); });
  auto* help = new Tf_Help(this);
  help->Show();
}

void TForm1::b_CancelClick(TComponent*) {
  Application.SetExitCode(kExitCancelled);
  Close();
}

bool TForm1::CloseQuery() {
  switch (state_) {
    case State::Installing:
      if (!stop_requested_ && (passive || Application.Ask(kStopQuestion, MB_YESNO | MB_ICONQUESTION) == IDYES))
        stop_requested_ = true;
      return false;
    case State::Reporting:
      return false;
    case State::Idle:
      // The close box ends the program as Cancel does.
      if (Application.ExitCode() == kExitInstalled) Application.SetExitCode(kExitCancelled);
      return true;
    case State::Done:
      return true;
  }
  return true;
}

void TForm1::Log(const char* step, const char* outcome, const std::string& detail) {
  if (log) log->Write(step, outcome, detail);
}

void TForm1::EnableInput(bool enabled) {
  for (TControl* control : std::initializer_list<TControl*>{e_Dir, SpeedButton1, chb_Associate, chb_StartMenu,
                                                            chb_Desktop, b_ReadMe, b_Install, b_Cancel})
    control->SetEnabled(enabled);
}

void TForm1::Finish(int exit_code, FunctionRef<void()> report) {
  state_ = State::Reporting;
  Screen.SetCursor(TCursor::Default);
  Hide();
  Application.SetExitCode(exit_code);
  if (report) report();
  state_ = State::Done;
  Close();
}

void TForm1::b_InstallClick(TComponent*) {
  if (state_ != State::Idle) return;  // one install; clicks queued meanwhile do nothing
  state_ = State::Installing;
  EnableInput(false);
  if (passive) b_Cancel->SetEnabled(true);  // the one way to stop it
  Screen.SetCursor(TCursor::HourGlass);
  try {
    ChangeHeight(progress->Height());  // the working layout shows the bar
    progress->SetVisible(true);
    progress->SetPosition(5);
    InstallOptions options{chb_Associate->Checked(), chb_StartMenu->Checked(), chb_Desktop->Checked(), scope, journal,
                           release};
    std::string destination = InstallDestination(e_Dir->Text());
    InstallPayload payload{*fs_zipdll, *fs_unzdll, *fs_zip, *Zip};
    InstallProgress sink(*this);
    RunInstallSequence(destination, options, payload, sink);
  } catch (const EAbort&) {
    Log("install", "cancelled", "stopped by the user");
    Finish(kExitCancelled, nullptr);
    return;
  } catch (const std::exception& e) {
    // The report comes before the close: closing the main window ends the
    // message loop, which would take the report down with it.
    std::string message = e.what();
    Log("install", "failed", TApplication::ReportText(message));
    Finish(ExitCodeFor(e), [&message] { Application.ShowError(message); });
    return;
  }
  Log("install", "ok", kInstalledText);
  Finish(kExitInstalled, [] { Application.ShowInformation(kInstalledText); });
}
