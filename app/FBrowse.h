// TFolderBrowse: shows the system's folder-selection dialog, starting at a
// given folder, and returns the file-system folder the user picked.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <string>

#include "platform/persist.h"

class TForm;

class TFolderBrowse : public TComponent {
 public:
  using TComponent::TComponent;
  const char* ClassName() const override { return "TFolderBrowse"; }
  // Its properties are only loaded: nothing saves a form with one.
  void ReadProperty(const std::string& name, TReader& reader) override;

  // In: the folder to preselect (none when empty or not a folder). Out: the
  // folder chosen.
  const std::string& Directory() const { return directory_; }
  void SetDirectory(const std::string& directory) { directory_ = directory; }
  // Text above the folder tree.
  const std::string& Title() const { return title_; }
  void SetTitle(const std::string& title) { title_ = title; }

  // Shows the dialog owned by owner. True when the user chose a folder with
  // a file-system path, which is then in Directory; false when cancelled.
  bool Execute(TForm& owner);

  static int CALLBACK BrowseCallback(HWND dialog, UINT message, LPARAM param, LPARAM data);

 private:
  std::string directory_;
  std::string title_;
  BROWSEINFOW browse_info_{};
  std::wstring title_wide_, directory_wide_;  // what browse_info_ and the callback point at
};
