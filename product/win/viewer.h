// The main window of "KIV Quindex.exe": the list of card titles on the left,
// the selected card's text on the right, and the file commands around them.
// Paths and card text are UTF-8; the window talks to Windows in UTF-16.
// Its sizes and font follow the DPI of the monitor it is on (the program
// declares itself per-monitor aware) and change with it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "platform/win/handles.h"
#include "product/cards.h"

namespace kiv {

class ViewerWindow {
 public:
  // Creates the (hidden) main window. Returns false when Windows refuses.
  bool Create(HINSTANCE instance);
  HWND hwnd() const { return hwnd_; }

  // Opens an index file; shows an error box and keeps the current index when
  // the file cannot be read.
  bool OpenFile(const std::string& path);

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);

  void CreateChildren();
  // The font and the margins for dpi_.
  void ApplyDpi();
  void Layout();
  // A length designed at 96 DPI at the window's DPI.
  int Scale(int pixels96) const { return MulDiv(pixels96, dpi_, 96); }
  void OnCommand(int id, int code, HWND control);

  // File commands. SaveChanges asks about unsaved changes and returns false
  // when the user cancels (or a save fails), true when it is safe to go on.
  bool SaveChanges();
  void NewIndex();
  void OpenWithDialog();
  bool Save();
  bool SaveAs();
  bool WriteTo(const std::string& path);

  // Card commands.
  void AddCard();
  void DeleteCard();
  void MoveCard(int delta);
  void SelectCard(int index);
  void StepCard(int delta);
  void OnTextChanged();

  void FillList();
  void RefreshTitle(int index);
  void UpdateCaption();
  void UpdateMenu();
  void ShowReadMe();
  void ShowAbout();
  int Ask(const std::string& text, UINT buttons);
  void ShowError(const std::string& text);

  HINSTANCE instance_ = nullptr;
  HWND hwnd_ = nullptr;
  HWND list_ = nullptr;
  HWND edit_ = nullptr;
  UINT dpi_ = 96;
  unique_hfont font_;
  std::vector<Card> cards_;
  int current_ = -1;
  std::string path_;
  bool modified_ = false;
  bool loading_ = false;  // the program itself is filling the edit box
};

}  // namespace kiv
