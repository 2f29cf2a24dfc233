// The setup dialog: proposes the destination folder, lets the user browse,
// read the read-me and choose the options, and installs on request. It owns
// the non-visual parts that carry and unpack the payload.
#pragma once

#include <functional>
#include <optional>

#include "app/FBrowse.h"
#include "filestore/FileSrc.h"
#include "filestore/SetupData.h"
#include "platform/function_ref.h"
#include "platform/log.h"
#include "platform/win/controls.h"
#include "product/install_record.h"
#include "zip/ZipMaster.h"

class TForm1 : public TForm {
 public:
  // Restores the dialog and all its parts from the program's form data;
  // without windows for an install that shows none.
  explicit TForm1(TStream& form_data, bool make_windows = true);
  const char* ClassName() const override { return "TForm1"; }
  TNotifyEvent MethodAddress(const std::string& name) override;

  // While the install runs the dialog takes no input, and a close request
  // asks whether to stop it; while its outcome is reported nothing closes it.
  bool CloseQuery() override;

  void FormCreate(TComponent* sender);
  void FormShow(TComponent* sender);
  void f_fromClick(TComponent* sender);
  void b_ReadMeClick(TComponent* sender);
  void b_CancelClick(TComponent* sender);
  void b_InstallClick(TComponent* sender);

  TImage* Image1 = nullptr;
  TImage* Image2 = nullptr;
  TLabel* Label1 = nullptr;
  TGroupBox* GroupBox1 = nullptr;
  TEdit* e_Dir = nullptr;
  TSpeedButton* SpeedButton1 = nullptr;
  TCheckBox* chb_Associate = nullptr;
  TCheckBox* chb_StartMenu = nullptr;
  TCheckBox* chb_Desktop = nullptr;
  TBevel* Bevel1 = nullptr;
  TButton* b_ReadMe = nullptr;
  TButton* b_Install = nullptr;
  TButton* b_Cancel = nullptr;
  TProgressBar* progress = nullptr;
  TFolderBrowse* FolderBrowse = nullptr;
  TZipMaster* Zip = nullptr;
  TFileSource* fs_zipdll = nullptr;
  TFileSource* fs_unzdll = nullptr;
  TFileSource* fs_zip = nullptr;

  // Given on the command line: the folder FormShow proposes instead of the
  // registry's, and where the steps are logged.
  std::optional<std::string> preset_destination;
  logging::Log* log = nullptr;
  // Whom the install is for: what the proposal and the registration follow.
  kiv::InstallScope scope = kiv::InstallScope::Machine;
  std::string journal;  // where the install keeps its journal (the run lock's); "": in memory
  // The version the welcome text names and the registration records, with
  // the publisher: what the program carries.
  setupdata::Release release{kiv::kProductVersion, kiv::kPublisher};
  // Passive: once shown, the dialog installs by itself and asks nothing; a
  // file in use ends the install (EFilesInUse) instead of asking, Cancel
  // stays enabled and, like the close box, stops the install at once. The
  // boxes it would show go where Application's message_box_hook sends them.
  bool passive = false;

 protected:
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  void Log(const char* step, const char* outcome, const std::string& detail);
  class InstallProgress;
  enum class State { Idle, Installing, Reporting, Done };
  void EnableInput(bool enabled);
  // Ends the dialog after the install: the report (none when stopped), then
  // the close that ends the program.
  void Finish(int exit_code, FunctionRef<void()> report);

  State state_ = State::Idle;
  bool stop_requested_ = false;
};
