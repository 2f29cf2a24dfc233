#include "app/setup_main.h"

#include <windows.h>
#include <commctrl.h>

#include <memory>

#include "app/fmain.h"
#include "app/fsplash.h"
#include "filestore/LZRW1KH.h"
#include "filestore/SetupData.h"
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

std::string ProgramPath() {
  char path[MAX_PATH + 1] = "";
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  return std::string(path, n <= MAX_PATH ? n : 0);
}

// Start-up failed: the splash goes first, or it would hide the report.
int StartupFailed(const std::exception& e) {
  delete f_splash;
  Screen.SetCursor(TCursor::Default);
  TApplication::ShowStartupFailure(e);
  return 1;
}

}  // namespace

int RunSetup() {
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  RegisterSetupClasses();

  std::unique_ptr<unique_couninitialize> com;
  std::unique_ptr<TForm1> form;
  try {
    // The splash goes up before anything slow happens.
    Screen.SetCursor(TCursor::HourGlass);
    f_splash = new Tf_splash();
    f_splash->Show();
    f_splash->Update();

    // Then the rest: COM on this thread (shortcuts need it), the codec.
    com = std::make_unique<unique_couninitialize>();
    lzrw1kh::InitializeHashTable();
    Application.SetTitle("KIV Quindex Setup");
    ShowPlainMessage = [](const std::string& text) { Application.ShowMessage(text); };

    // The dialog's form data, with the payload, is carried after the
    // program's own sections; its checksum is computed as the dialog reads
    // it, in the one pass. A dialog that fails half-made, or whose data turns
    // out damaged, takes the parts made so far (and their temporary files)
    // with it; damage is reported before any error it may have caused.
    std::unique_ptr<TSetupDataStream> data = OpenSetupData(ProgramPath());
    form = ReadCheckedSetupData(*data, [&] { return std::make_unique<TForm1>(*data); });
  } catch (const std::exception& e) {
    return StartupFailed(e);
  }
  Application.SetMainForm(form.get());
  Application.Run();
  form.reset();  // before COM ends
  delete f_splash;
  return 0;
}
