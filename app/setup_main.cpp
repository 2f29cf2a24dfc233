#include "app/setup_main.h"

#include <windows.h>
#include <commctrl.h>

#include <memory>

#include "app/command_line.h"
#include "app/fmain.h"
#include "app/fsplash.h"
#include "app/install_sequence.h"
#include "filestore/LZRW1KH.h"
#include "filestore/SetupData.h"
#include "filestore/setup_work_folder.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/win/application.h"
#include "platform/win/handles.h"
#include "registration/install.h"

void RegisterSetupClasses() {
  RegisterStandardClasses();
  RegisterComponentClass<TFolderBrowse>("TFolderBrowse");
  RegisterZipMasterClass();
  RegisterFileSourceClass();
}

namespace {

const char kTitle[] = "KIV Quindex Setup";

// The install of /S: no window, no box; every report goes to the log and the
// exit code.
class SilentProgress : public InstallSink {
 public:
  explicit SilentProgress(logging::Log& log) : log_(log) {}
  void Progress(int) override {}
  bool KeepGoing() override { return true; }
  bool RetryFileInUse(const std::string& path) override { throw EInOutError(FileInUseText(path)); }
  void Step(const std::string& step, const std::string& outcome, const std::string& detail) override {
    log_.Write(step, outcome, detail);
  }

 private:
  logging::Log& log_;
};

int InstallSilently(TForm1& form, const SetupCommandLine& line, logging::Log& log) {
  try {
    InstallOptions options{line.associate.value_or(form.chb_Associate->Checked()),
                           line.start_menu.value_or(form.chb_StartMenu->Checked()),
                           line.desktop.value_or(form.chb_Desktop->Checked())};
    std::string destination = InstallDestination(line.destination ? *line.destination : GetDefaultInstallDir());
    log.Write("destination", "ok", destination);
    InstallPayload payload{*form.fs_zipdll, *form.fs_unzdll, *form.fs_zip, *form.Zip};
    SilentProgress sink(log);
    RunInstallSequence(destination, options, payload, sink);
  } catch (const std::exception& e) {
    log.Write("install", "failed", TApplication::ReportText(e.what()));
    return kExitFailed;
  }
  log.Write("install", "ok", "KIV quindex installed.");
  return kExitInstalled;
}

// Start-up failed: the splash goes first, or it would hide the report.
int StartupFailed(const std::exception& e, const SetupCommandLine& line, bool plain) {
  delete f_splash;
  Screen.SetCursor(TCursor::Default);
  if (!line.silent) TApplication::ShowStartupFailure(e);
  // Started as it always was, it ends as it always has.
  return plain ? kExitFailed : kExitDamaged;
}

}  // namespace

int RunSetup() {
  std::vector<std::string> args = ProgramArguments();
  SetupCommandLine line = ParseSetupCommandLine(args);
  logging::Log log = line.log_file.empty() ? logging::Log() : logging::Log(line.log_file, "setup");
  std::string arguments;
  for (const std::string& arg : args) arguments += (arguments.empty() ? "" : " ") + arg;
  log.Write("start", "ok", arguments);
  Application.SetTitle(kTitle);
  if (line.silent) {
    // No box at all: what one would say goes to the log.
    Application.message_box_hook = [&log](const std::string&, const std::string& text, UINT) {
      log.Write("message", "not shown", text);
      return IDCANCEL;
    };
  }
  auto end = [&log](int code) {
    log.Write("end", code == kExitInstalled ? "ok" : "failed", Format("exit code %d", code));
    return code;
  };
  if (!line.error.empty()) {
    log.Write("command line", "failed", line.error);
    Application.ShowError(line.error + "\r\n\r\n" + kSetupUsage);
    return end(kExitBadCommandLine);
  }
  if (line.help) {
    log.Write("help", "ok", kSetupUsage);
    Application.ShowInformation(kSetupUsage, kTitle);
    return end(kExitInstalled);
  }

  if (!line.silent) {
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
  }
  RegisterSetupClasses();

  std::unique_ptr<unique_couninitialize> com;
  std::unique_ptr<TForm1> form;
  try {
    // The splash goes up before anything slow happens.
    if (!line.silent) {
      Screen.SetCursor(TCursor::HourGlass);
      f_splash = new Tf_splash();
      f_splash->Show();
      f_splash->Update();
    }

    // Then the rest: COM on this thread (shortcuts need it), the codec.
    setupwork::Begin();  // the payload's working files go into a folder of this run's own
    com = std::make_unique<unique_couninitialize>();
    lzrw1kh::InitializeHashTable();
    ShowPlainMessage = [](const std::string& text) { Application.ShowMessage(text); };

    // The dialog's form data, with the payload, is carried after the
    // program's own sections; its checksum is computed as the dialog reads
    // it, in the one pass. A dialog that fails half-made, or whose data turns
    // out damaged, takes the parts made so far (and their temporary files)
    // with it; damage is reported before any error it may have caused.
    std::unique_ptr<TSetupDataStream> data = OpenSetupData(files::ProgramPath());
    form = ReadCheckedSetupData(*data, [&] { return std::make_unique<TForm1>(*data, !line.silent); });
  } catch (const std::exception& e) {
    log.Write("payload", "failed", e.what());
    return end(StartupFailed(e, line, args.empty()));
  }
  log.Write("payload", "ok", "unpacked");
  form->log = &log;
  int code;
  if (line.silent) {
    code = InstallSilently(*form, line, log);
  } else {
    form->preset_destination = line.destination;
    if (line.associate) form->chb_Associate->SetChecked(*line.associate);
    if (line.start_menu) form->chb_StartMenu->SetChecked(*line.start_menu);
    if (line.desktop) form->chb_Desktop->SetChecked(*line.desktop);
    Application.SetMainForm(form.get());
    Application.Run();
    code = Application.ExitCode();
  }
  form.reset();  // before COM ends
  delete f_splash;
  if (std::string failure = log.TakeFailure(); !failure.empty() && !line.silent) Application.ShowMessage(failure);
  return end(code);
}
