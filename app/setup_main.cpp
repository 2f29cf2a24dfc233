#include "app/setup_main.h"

#include <windows.h>
#include <commctrl.h>

#include <memory>
#include <string_view>

#include "app/command_line.h"
#include "app/fmain.h"
#include "app/fsplash.h"
#include "app/install_scope.h"
#include "app/install_sequence.h"
#include "filestore/LZRW1KH.h"
#include "filestore/SetupData.h"
#include "app/setup_work_folder.h"
#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/win/application.h"
#include "platform/win/folders.h"
#include "platform/win/handles.h"
#include "platform/win/registry.h"
#include "product/win/system_folders.h"
#include "registration/install.h"
#include "runstate/run_lock.h"

void RegisterSetupClasses() {
  RegisterStandardClasses();
  RegisterComponentClass<TFolderBrowse>("TFolderBrowse");
  RegisterZipMasterClass();
  RegisterFileSourceClass();
}

int ExitCodeFor(const std::exception& e) {
  if (dynamic_cast<const EAbort*>(&e)) return kExitCancelled;
  if (dynamic_cast<const EFilesInUse*>(&e)) return kExitFilesInUse;
  if (dynamic_cast<const EDiskFull*>(&e)) return kExitDiskFull;
  if (dynamic_cast<const EUndoIncomplete*>(&e)) return kExitUndoIncomplete;
  if (dynamic_cast<const EDamagedData*>(&e)) return kExitDamaged;  // a carried file changed since start-up
  return kExitFailed;
}

const char* ExitCodeMeaning(int code) {
  switch (code) {
    case kExitInstalled: return "installed (or the help was shown)";
    case kExitFailed: return "the installation failed; nothing was changed";
    case kExitCancelled: return "cancelled";
    case kExitBadCommandLine: return "the command line is wrong, or the log cannot be written";
    case kExitDamaged: return "the setup program is damaged or cannot read what it carries";
    case kExitBusy: return "another installation or removal of KIV Quindex is running";
    case kExitFilesInUse: return "files to replace are in use and no one can be asked";
    case kExitDiskFull: return "not enough free space";
    case kExitUndoIncomplete: return "the installation failed, and not every change could be undone";
  }
  return "unknown";
}

namespace {

const char kTitle[] = "KIV Quindex Setup";
const char kHelpHint[] = "setup.exe /? lists the switches.";
const char kHelpUnattended[] =
    "The list of switches is shown in a box, which an unattended run does not show; nothing was installed.";
const char kNoMachineRights[] =
    "Installing KIV Quindex for all users needs administrator rights. Run setup.exe /CURRENTUSER to install it "
    "for yourself only.";

// The install of /S: no window, no box; every report goes to the log and the
// exit code.
class SilentProgress : public InstallSink {
 public:
  explicit SilentProgress(logging::Log& log) : log_(log) {}
  void Progress(int) override {}
  bool KeepGoing() override { return true; }
  bool RetryFileInUse(const std::string& path) override { throw EFilesInUse(FileInUseText(path)); }
  void Step(const char* step, const char* outcome, const std::string& detail) override {
    log_.Write(step, outcome, detail);
  }

 private:
  logging::Log& log_;
};

int InstallSilently(TForm1& form, const SetupCommandLine& line, logging::Log& log) {
  try {
    InstallOptions options{line.associate.value_or(form.chb_Associate->Checked()),
                           line.start_menu.value_or(form.chb_StartMenu->Checked()),
                           line.desktop.value_or(form.chb_Desktop->Checked()), form.scope, form.journal,
                           form.release};
    std::string destination =
        InstallDestination(line.destination ? *line.destination : GetDefaultInstallDir(form.scope));
    log.Write("destination", "ok", destination);
    InstallPayload payload{*form.fs_zipdll, *form.fs_unzdll, *form.fs_zip, *form.Zip};
    SilentProgress sink(log);
    RunInstallSequence(destination, options, payload, sink);
  } catch (const std::exception& e) {
    int code = ExitCodeFor(e);
    log.Write("install", code == kExitCancelled ? "cancelled" : "failed", TApplication::ReportText(e.what()));
    return code;
  }
  log.Write("install", "ok", "KIV quindex installed.");
  return kExitInstalled;
}

// Before a box at start-up: the splash, which stays on top, would hide it.
void RemoveSplash() {
  delete f_splash;
  Screen.SetCursor(TCursor::Default);
}

// Start-up failed: the splash goes first, or it would hide the report.
int StartupFailed(const std::exception& e, const SetupCommandLine& line, bool plain) {
  RemoveSplash();
  if (!line.Unattended()) TApplication::ShowStartupFailure(e);
  // Started as it always was, it ends as it always has.
  return plain ? kExitFailed : kExitDamaged;
}

// The program's own code and data, checked against the digest it carries
// before it shows anything: a byte changed in what the splash uses could
// otherwise make it fail in a way of its own before the payload is read and
// the damage reported. Only the program's part of the file is read. Returns
// the release the digest covers.
setupdata::Release CheckProgramImage() {
  const std::string path = files::ProgramPath();
  TFileStream file(path, FileMode::OpenRead);
  setupdata::Layout layout = setupdata::ReadSetupLayout(file, path);
  if (setupdata::DigestOf(file, layout) != layout.digest) setupdata::RaiseDamaged();
  return layout.release;
}

// Why setup does not install for scope: the product is installed
// machine-wide from its Windows Installer package (fspack msi), whose
// ProductCode it records; "" when it is not.
std::string PackageInstallation(kiv::InstallScope scope) {
  if (scope != kiv::InstallScope::Machine) return {};
  std::string code = registry::ReadString(HKEY_LOCAL_MACHINE, kiv::kProductKey, kiv::kPackageProductCodeValue).text;
  if (!kiv::IsBracedGuid(code)) return {};
  return Format("KIV Quindex is installed from its Windows Installer package (product code %s). Setup does not "
                "install over it: remove it first, in Apps & features or with msiexec /x %s, then run setup again.",
                code.c_str(), code.c_str());
}

// Where /LOG alone writes, and where a log that cannot be written says so.
std::string TemporaryLogPath() { return Format("%s\\%s", files::TempFolder().c_str(), kTemporaryLogName); }

// The log the command line asks for: /LOG=<file>, /LOG alone in the
// temporary folder, else none. Its folder is made when missing; one that
// cannot be made shows as the log's failure at its first line.
logging::Log OpenLog(const SetupCommandLine& line) {
  std::string path = line.log_in_temp ? TemporaryLogPath() : line.log_file;
  if (path.empty()) return logging::Log();
  if (std::string folder = files::FolderOf(path); !folder.empty()) ForceDirectories(folder);
  return logging::Log(path, "setup");
}

const char* EndOutcome(int code) {
  return code == kExitInstalled ? "ok" : code == kExitCancelled ? "cancelled" : "failed";
}

// An unattended run whose log cannot be written stops before it changes
// anything; the temporary folder's log says why, when that one can be.
int LogUnwritable(const logging::Log& log, const std::string& failure) {
  std::string fallback_path = TemporaryLogPath();
  if (files::FoldName(fallback_path) == files::FoldName(log.path())) return kExitBadCommandLine;
  logging::Log fallback(fallback_path, "setup");
  fallback.Write("log", "failed", failure);
  fallback.Write("end", EndOutcome(kExitBadCommandLine),
                 Format("exit code %d: %s", kExitBadCommandLine, ExitCodeMeaning(kExitBadCommandLine)));
  return kExitBadCommandLine;
}

}  // namespace

int RunSetup() {
  kiv::KeepShellFolders();  // before anything asks the shell, which rewrites them under Wine
  std::vector<std::string> args = ProgramArguments();
  SetupCommandLine line = ParseSetupCommandLine(args);
  logging::Log log = OpenLog(line);
  std::string arguments;
  for (const std::string& arg : args) arguments.append(arguments.empty() ? "" : " ").append(arg);
  log.Write("start", "ok", arguments);
  Application.SetTitle(kTitle);
  if (line.Unattended()) {
    // No box at all: what one would say goes to the log.
    Application.message_box_hook = [&log](const std::string&, const std::string& text, UINT) {
      log.Write("message", "not shown", text);
      return IDCANCEL;
    };
    if (log.failed()) return LogUnwritable(log, log.TakeFailure());
  }
  // An interactive run says once, as it ends, that its log could not be
  // written; an unattended one has stopped at the start for that.
  auto end = [&log, &line](int code) {
    log.Write("end", EndOutcome(code), Format("exit code %d: %s", code, ExitCodeMeaning(code)));
    if (std::string failure = log.TakeFailure(); !failure.empty() && !line.Unattended())
      Application.ShowMessage(failure);
    return code;
  };
  // The log names the argument; the list of switches is the box's.
  if (!line.error.empty()) {
    log.Write("command line", "failed", Format("%s %s", line.error.c_str(), kHelpHint));
    if (!line.Unattended())
      Application.ShowError(Format("%s\r\n\r\n%s", line.error.c_str(), SetupUsage(UsageLayout::Boxed).c_str()));
    return end(kExitBadCommandLine);
  }
  if (line.help) {
    const std::string usage = SetupUsage(UsageLayout::PlainText);
    for (size_t at = 0, next; at < usage.size(); at = next + 2) {
      next = usage.find("\r\n", at);
      if (next == std::string::npos) next = usage.size();
      log.Write("help", "ok", std::string_view(usage).substr(at, next - at));
    }
    // No box unattended: what a script reads must not be "installed".
    if (line.Unattended()) {
      log.Write("command line", "failed", kHelpUnattended);
      return end(kExitBadCommandLine);
    }
    Application.ShowInformation(SetupUsage(UsageLayout::Boxed), kTitle);
    return end(kExitInstalled);
  }

  // Whom the install is for; machine-wide without the rights for it is the
  // elevated copy's to do.
  std::optional<bool> all_users;
  if (line.current_user || line.all_users) all_users = line.all_users;
  ScopeChoice scope = ChooseInstallScope(all_users, CanWriteMachineRecords());
  if (scope.elevate) {
    if (RunsElevated()) {
      log.Write("scope", "failed", kNoMachineRights);
      Application.ShowError(kNoMachineRights);
      return end(kExitFailed);
    }
    std::string error;
    int code = RunElevated(&error);
    log.Write("elevate", code == kExitCancelled ? "cancelled" : error.empty() ? "ok" : "failed",
              error.empty() ? Format("exit code %d", code) : error);
    if (!error.empty()) Application.ShowError(Format("%s\r\n\r\n%s", kNoMachineRights, error.c_str()));
    else log.TakeFailure();  // the elevated copy writes the same log, and tells
    return end(code);
  }

  // One run at a time in each scope (runstate/run_lock.h). Taking the lock
  // is quick: a busy run says so before any window shows.
  auto step = [&log](const char* name, const char* outcome, const std::string& detail) {
    log.Write(name, outcome, detail);
  };
  TRunLock lock = TRunLock::Take(scope.scope, step);
  if (!lock.failure().empty()) {
    log.Write("lock", "failed", lock.failure());
    Application.ShowError(lock.failure());
    return end(kExitFailed);
  }
  if (!lock.held()) {
    log.Write("lock", "busy", kBusyText);
    Application.ShowError(kBusyText);
    return end(kExitBusy);
  }
  RegisterSetupClasses();
  setupdata::Release release;
  try {
    release = CheckProgramImage();
  } catch (const std::exception& e) {
    log.Write("payload", "failed", e.what());
    return end(StartupFailed(e, line, args.empty()));
  }

  // The splash goes up first, made of what it shows and nothing more; what
  // can wait (a killed run's recovery, the common controls, COM, the codec,
  // the payload) comes once it is on the screen.
  if (!line.silent) {
    Screen.SetCursor(TCursor::HourGlass);
    try {
      f_splash = new Tf_splash();
      f_splash->Show();
      f_splash->Update();
    } catch (const std::exception& e) {  // its form data is carried as the dialog's is
      log.Write("payload", "failed", e.what());
      return end(StartupFailed(e, line, args.empty()));
    }
  }

  // Holding the lock, a killed run's changes are put back before anything
  // is unpacked. What cannot be put back is told once: its journal is kept
  // aside, and the next run installs.
  try {
    RecoverKilledRun(lock, step);
  } catch (const std::exception& e) {
    RemoveSplash();
    Application.ShowError(e.what());
    return end(dynamic_cast<const EUndoIncomplete*>(&e) ? kExitUndoIncomplete : kExitFailed);
  }

  // A machine-wide installation of the Windows Installer package is the
  // package's to upgrade or remove: setup does not install over it.
  if (std::string package = PackageInstallation(scope.scope); !package.empty()) {
    RemoveSplash();
    log.Write("package", "failed", package);
    Application.ShowError(package);
    return end(kExitFailed);
  }

  // A silent run checks its destination first thing once unpacked: the
  // system's folders for that are gathered meanwhile.
  if (line.silent) kiv::GatherSystemFoldersAhead();

  std::unique_ptr<unique_couninitialize> com;
  std::unique_ptr<TForm1> form;
  try {
    if (!line.silent) {
      INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
      InitCommonControlsEx(&controls);
      // The task bar shows the application's title, not the dialog's caption.
      Application.CreateHandle();
    }
    setupwork::Begin();  // the payload's working files go into a folder of this run's own
    // COM on this thread, for the shortcuts. A silent run has no window and
    // needs no apartment of its own: COM's single-threaded one would make a
    // hidden window, and with it the program's first connection to the
    // display (tens of milliseconds under Wine). The shortcuts are made as
    // well from the multithreaded one.
    com = std::make_unique<unique_couninitialize>(line.silent ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED);
    lzrw1kh::InitializeHashTable();  // the codec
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
  form->scope = scope.scope;
  form->journal = lock.JournalPath();
  form->release = release;
  int code;
  if (line.silent) {
    code = InstallSilently(*form, line, log);
  } else {
    form->preset_destination = line.destination;
    form->passive = line.passive;
    if (line.associate) form->chb_Associate->SetChecked(*line.associate);
    if (line.start_menu) form->chb_StartMenu->SetChecked(*line.start_menu);
    if (line.desktop) form->chb_Desktop->SetChecked(*line.desktop);
    // The destination is checked against the system's folders when Install
    // is clicked: they are gathered meanwhile, while the dialog shows and
    // waits for the user.
    kiv::GatherSystemFoldersAhead();
    Application.SetMainForm(form.get());
    Application.Run();
    code = Application.ExitCode();
  }
  form.reset();  // before COM ends
  delete f_splash;
  return end(code);
}
