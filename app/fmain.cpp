#include "app/fmain.h"

#include "app/helpform.h"
#include "platform/files.h"
#include "platform/win/folders.h"
#include "platform/win/text.h"
#include "registration/install.h"

namespace {

// Copies a payload library into the destination, replacing an older copy.
void InstallLibrary(const std::string& from, const std::string& destination, const char* name) {
  std::string to = destination + "\\" + name;
  if (!CopyFileW(text::ToWide(from).c_str(), text::ToWide(to).c_str(), FALSE))
    throw EInOutError(Format("Cannot copy %s to %s. %s", name, to.c_str(), files::LastErrorText().c_str()));
}

}  // namespace

TForm1::TForm1(TStream& form_data) : TForm(nullptr) {
  Load(form_data);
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
  Label1->SetCaption(
      "Welcome to KIV Quindex 2.0 Install program.\r\n"
      "It is recommend to close all other programs you are running.\r\n"
      "Disk space required: 2 MB\r\n");
  e_Dir->SetText(GetDefaultInstallDir());
  ChangeHeight(-progress->Height());  // the strip of the hidden progress bar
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

void TForm1::b_CancelClick(TComponent*) { Close(); }

void TForm1::b_InstallClick(TComponent*) {
  Screen.SetCursor(TCursor::HourGlass);
  try {
    ChangeHeight(progress->Height());  // the working layout shows the bar
    progress->SetVisible(true);
    progress->SetPosition(5);

    ForceDirectories(e_Dir->Text());
    progress->SetPosition(10);

    InstallLibrary(fs_zipdll->FileName(), e_Dir->Text(), "zipdll.dll");
    progress->SetPosition(20);
    InstallLibrary(fs_unzdll->FileName(), e_Dir->Text(), "unzdll.dll");
    for (int position : {30, 40, 50, 60}) progress->SetPosition(position);

    Zip->SetDLLDirectory(e_Dir->Text());
    Zip->SetZipFilename(fs_zip->FileName());
    Zip->SetExtrBaseDir(e_Dir->Text());
    Zip->Extract();
    progress->SetPosition(70);

    RegisterProduct(e_Dir->Text(), chb_Associate->Checked(), chb_StartMenu->Checked(), chb_Desktop->Checked());
    progress->SetPosition(100);
  } catch (const std::exception& e) {
    // The report comes first: closing the main window ends the message loop,
    // which would take the report down with it.
    Screen.SetCursor(TCursor::Default);
    Hide();
    Application.HandleException(e);
    Close();
    return;
  }
  Screen.SetCursor(TCursor::Default);
  Hide();
  Application.ShowInformation("KIV quindex installed.");
  Close();
}
