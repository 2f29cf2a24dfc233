#include "app/setup_main.h"

#include <windows.h>
#include <commctrl.h>

#include <memory>

#include "app/fmain.h"
#include "app/fsplash.h"
#include "platform/win/application.h"
#include "platform/win/handles.h"

namespace {

void RegisterClasses() {
  RegisterStandardClasses();
  RegisterComponentClass<TFolderBrowse>("TFolderBrowse");
}

// The setup dialog's form data.
std::unique_ptr<TStream> OpenFormData() {
  HMODULE module = GetModuleHandleA(nullptr);
  HRSRC info = FindResourceA(module, "TFORM1", MAKEINTRESOURCEA(10));
  HGLOBAL data = info ? LoadResource(module, info) : nullptr;
  const auto* bytes = data ? static_cast<const uint8_t*>(LockResource(data)) : nullptr;
  if (!bytes) throw EReadError("Resource TFORM1 not found");
  return std::make_unique<TMemoryStream>(std::vector<uint8_t>(bytes, bytes + SizeofResource(module, info)));
}

}  // namespace

int RunSetup() {
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  RegisterClasses();

  // The splash goes up before anything slow happens.
  Screen.SetCursor(TCursor::HourGlass);
  try {
    f_splash = new Tf_splash();
    f_splash->Show();
    f_splash->Update();
  } catch (const std::exception& e) {
    TApplication::ShowStartupFailure(e);
    return 1;
  }

  unique_couninitialize com;
  Application.SetTitle("KIV Quindex Setup");

  std::unique_ptr<TForm1> form;
  try {
    auto data = OpenFormData();
    form = std::make_unique<TForm1>(*data);
  } catch (const std::exception& e) {
    // The half-made dialog is gone already; so must the splash be, or it
    // would hide the report.
    delete f_splash;
    Screen.SetCursor(TCursor::Default);
    TApplication::ShowStartupFailure(e);
    return 1;
  }
  Application.SetMainForm(form.get());
  Application.Run();
  form.reset();
  delete f_splash;
  return 0;
}
