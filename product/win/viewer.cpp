// The main window of "KIV Quindex.exe". The cards live in cards_; the edit
// box always shows cards_[current_], and every change typed into it is
// copied back at once, so saving needs nothing from the controls.
#include "product/win/viewer.h"

#include <commdlg.h>
#include <shellapi.h>

#include <exception>
#include <utility>

#include "platform/files.h"
#include "platform/win/text.h"
#include "product/win/viewer_ids.h"
#include "product/win/winutil.h"

namespace kiv {
namespace {

using text::ToUtf8;
using text::ToWide;

constexpr const char* kAppName = "KIV Quindex";
constexpr const char* kUntitledName = "Untitled";
// The empty wide literal joins the macro's narrow one into a single wide string, so
// KIV_MAIN_WINDOW_CLASS has to be a plain string literal.
constexpr const wchar_t* kWindowClass = L"" KIV_MAIN_WINDOW_CLASS;
// The filter's pairs are separated by zero characters, and end with two.
constexpr char kFileFilter[] = "KIV card index (*.kiv)\0*.kiv\0All files (*.*)\0*.*\0";
constexpr DWORD kMaxFileBytes = 64u * 1024 * 1024;
// Room for the longest path Windows gives a common dialog.
constexpr std::size_t kDialogPathChars = 32768;
// Lengths in pixels at 96 DPI, scaled to the window's DPI.
constexpr int kClientWidth = 640;  // the window's first client area: at 150 % it still fits 1024 x 768
constexpr int kClientHeight = 420;
// Of the client width, rounded down: 640 pixels give the list 204. At 96 DPI kMinListWidth takes
// over below 438 pixels, where 32 % falls under 140.
constexpr int kListWidthPercent = 32;
constexpr int kMinListWidth = 140;
constexpr int kGap = 4;         // between the list and the text
constexpr int kTextMargin = 4;  // inside the text box, left and right
constexpr UINT kDpiChanged = 0x02E0;  // WM_DPICHANGED, from Windows 8.1 on

// The DPI the screen was set to when the user logged on: what every window
// has on systems without per-monitor DPI.
UINT SystemDpi() {
  HDC screen = GetDC(nullptr);
  int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
  if (screen) ReleaseDC(nullptr, screen);
  // Never zero, even without a screen DC: MessageFontFor divides by this value.
  return dpi > 0 ? UINT(dpi) : 96;
}

// The DPI of the monitor the window is on. GetDpiForWindow is looked up
// when first needed: Windows before 10 version 1607 has none.
UINT WindowDpi(HWND window) {
  using GetDpiForWindowProc = UINT(WINAPI*)(HWND);
  // Looked up once and kept in the static. user32.dll is already loaded in a program with windows,
  // so GetModuleHandleW finds it and there is no reference to release.
  static const auto get_dpi = reinterpret_cast<GetDpiForWindowProc>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  UINT dpi = get_dpi ? get_dpi(window) : 0;
  return dpi ? dpi : SystemDpi();
}

// The window size whose client area is the given one at dpi, with the
// frame, caption and menu bar of that DPI where the system can tell them.
SIZE WindowSizeFor(int client_width, int client_height, DWORD style, DWORD ex_style, UINT dpi) {
  using AdjustProc = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  static const auto adjust_for_dpi = reinterpret_cast<AdjustProc>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
  // The adjustment moves left and top below zero, so the size is taken as a difference. With a
  // frame 8 pixels wide on each side, 0..640 becomes -8..648, which is 656. The TRUE passed below
  // adds room for one row of menu bar.
  RECT r{0, 0, client_width, client_height};
  if (!adjust_for_dpi || !adjust_for_dpi(&r, style, TRUE, ex_style, dpi)) AdjustWindowRectEx(&r, style, TRUE, ex_style);
  return {r.right - r.left, r.bottom - r.top};
}

// The message font at 96 DPI's size times dpi / 96: the stock GUI font's
// face and height (which is for the system DPI) rescaled.
unique_hfont MessageFontFor(UINT dpi) {
  LOGFONTW face = {};
  GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof(face), &face);
  // With a system DPI of 96, a height of -12 becomes -18 for 144 DPI. The sign is kept: a negative
  // height measures the characters, a positive one the whole line cell.
  face.lfHeight = MulDiv(face.lfHeight, int(dpi), int(SystemDpi()));
  // Zero lets Windows choose the width that suits the new height; a width kept from the old size
  // would distort the letters.
  face.lfWidth = 0;
  return unique_hfont(CreateFontIndirectW(&face));
}

// The open and save dialogs' settings for card index files, in file.
OPENFILENAMEW CardFileDialog(HWND owner, std::wstring* file, DWORD flags) {
  // The explicit length carries the inner zeros and both final ones into the string, where a plain
  // conversion would stop at the first. It is static because the returned structure keeps a
  // pointer to it.
  static const std::wstring filter = ToWide(std::string(kFileFilter, sizeof(kFileFilter)));
  // Growing keeps the text already in the string, which the dialog shows as its first proposal
  // (SaveAs passes a name), and fills the rest with zeros. The result points into this buffer, so
  // the caller must keep the string alive and unresized until the dialog has returned.
  file->resize(kDialogPathChars);
  OPENFILENAMEW ofn = {};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = filter.c_str();
  ofn.lpstrFile = &(*file)[0];
  ofn.nMaxFile = DWORD(file->size());
  // Added when the user types a name without an extension: "notes" becomes "notes.kiv".
  ofn.lpstrDefExt = L"kiv";
  ofn.Flags = flags | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
  return ofn;
}

// The path a common dialog wrote into its buffer.
std::string DialogPath(const std::wstring& file) { return ToUtf8(file.c_str()); }

void SetText(HWND window, const std::string& text) { SetWindowTextW(window, ToWide(text).c_str()); }

// The index counts for LB_INSERTSTRING; LB_ADDSTRING ignores it and appends, as the list is
// unsorted. The converted text lives until SendMessageW returns, which is enough because the list
// box stores its own copy.
LRESULT AddString(HWND list, UINT message, WPARAM index, const std::string& text) {
  return SendMessageW(list, message, index, reinterpret_cast<LPARAM>(ToWide(text).c_str()));
}

}  // namespace

// Registers the window class and creates the window with its controls, without showing it. The
// window keeps a pointer to this object, so the object must outlive it and must not move.
bool ViewerWindow::Create(HINSTANCE instance) {
  instance_ = instance;
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_APPLICATION_ICON));
  wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_APPLICATION_ICON), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  // Windows accepts a system colour index in place of a brush if one is added to it, which keeps
  // colour 0 apart from "no brush".
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszMenuName = MAKEINTRESOURCEW(IDR_MAIN_MENU);
  wc.lpszClassName = kWindowClass;
  if (!RegisterClassExW(&wc)) return false;
  // WS_CLIPCHILDREN keeps the background from being painted over the list and the text box, which
  // would flicker on resizing. WS_EX_ACCEPTFILES is what makes dropped files arrive as
  // WM_DROPFILES.
  const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, ex_style = WS_EX_ACCEPTFILES;
  // Sized first for the system DPI; WM_CREATE corrects that when the window
  // lands on a monitor of another.
  dpi_ = SystemDpi();
  SIZE size = WindowSizeFor(Scale(kClientWidth), Scale(kClientHeight), style, ex_style, dpi_);
  // WM_NCCREATE and WM_CREATE are handled inside this call. The last argument brings this object
  // to WindowProc, which sets hwnd_ early because the WM_CREATE handler already needs it.
  hwnd_ = CreateWindowExW(ex_style, kWindowClass, ToWide(kAppName).c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                          size.cx, size.cy, nullptr, nullptr, instance, this);
  return hwnd_ != nullptr;
}

LRESULT CALLBACK ViewerWindow::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<ViewerWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<ViewerWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Some messages, such as WM_GETMINMAXINFO, come before WM_NCCREATE has stored the object.
  if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
  // Nothing may unwind into Windows: an allocation failure is reported here.
  try {
    return self->HandleMessage(message, wparam, lparam);
  } catch (const std::exception& e) {
    self->ShowError(e.what());
    return 0;
  }
}

LRESULT ViewerWindow::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE: {
      // The controls come first: FillList writes to them, and the SetWindowPos below can send
      // WM_SIZE at once, whose Layout moves them.
      CreateChildren();
      FillList();
      UpdateCaption();
      UINT dpi = WindowDpi(hwnd_);
      if (dpi != dpi_) {
        dpi_ = dpi;
        ApplyDpi();
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        // The size given to CreateWindowExW was for the system DPI. On a 144 DPI monitor with a 96
        // DPI system, the client area grows here from 640 x 420 to 960 x 630.
        SIZE size = WindowSizeFor(Scale(kClientWidth), Scale(kClientHeight), DWORD(create->style),
                                  create->dwExStyle, dpi_);
        SetWindowPos(hwnd_, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return 0;
    }
    case WM_SIZE:
      Layout();
      return 0;
    case kDpiChanged: {
      // Moved to a monitor of another DPI, or its scale was changed: the
      // font and margins of the new DPI, and the rectangle Windows suggests
      // (it keeps the window under the pointer while it is dragged).
      dpi_ = HIWORD(wparam) ? HIWORD(wparam) : dpi_;
      ApplyDpi();
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      // Needed even after SetWindowPos: if the suggested size equals the old one no WM_SIZE comes,
      // yet the gap and the list's minimum width have changed.
      Layout();
      return 0;
    }
    case WM_SETFOCUS:
      // The text box gets the focus when a card is shown, and also when the index is empty, since
      // typing there starts the first card. With cards but none selected, the list gets it so that
      // one can be chosen.
      SetFocus(current_ >= 0 || cards_.empty() ? edit_ : list_);
      return 0;
    case WM_COMMAND:
      OnCommand(LOWORD(wparam), HIWORD(wparam), reinterpret_cast<HWND>(lparam));
      return 0;
    case WM_INITMENUPOPUP:
      UpdateMenu();
      return 0;
    case WM_DROPFILES: {
      HDROP drop = reinterpret_cast<HDROP>(wparam);
      // Asked without a buffer, DragQueryFileW returns the length without the final zero, hence
      // the + 1. Just the first of several dropped files is opened.
      std::wstring path(DragQueryFileW(drop, 0, nullptr, 0) + 1, L'\0');
      UINT length = DragQueryFileW(drop, 0, &path[0], UINT(path.size()));
      DragFinish(drop);
      // Dropping leaves the program the file came from in front, and SaveChanges may have a
      // question to show.
      SetForegroundWindow(hwnd_);
      if (length && SaveChanges()) OpenFile(ToUtf8(path.data(), length));
      return 0;
    }
    case WM_CLOSE:
      // Cancel, or a save that fails, leaves the window open with its changes.
      if (SaveChanges()) DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

void ViewerWindow::CreateChildren() {
  // Without LBS_SORT the rows stay in insertion order, so row i always stands for cards_[i]; the
  // code passes the same index to both. LBS_NOTIFY makes the list report selections to OnCommand.
  // Both controls start with no size and get theirs from Layout.
  list_ = CreateWindowExW(WS_EX_CLIENTEDGE, L"LISTBOX", L"Cards",
                          WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT, 0, 0, 0,
                          0, hwnd_, reinterpret_cast<HMENU>(IDC_CARD_LIST), instance_, nullptr);
  edit_ = CreateWindowExW(
      WS_EX_CLIENTEDGE, L"EDIT", L"",
      WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | ES_NOHIDESEL, 0,
      0, 0, 0, hwnd_, reinterpret_cast<HMENU>(IDC_CARD_TEXT), instance_, nullptr);
  SendMessageW(edit_, EM_SETLIMITTEXT, 0, 0);  // the largest the control allows
  ApplyDpi();
}

// Fits font and text margins to dpi_, which the caller sets first. If no font can be made, both
// stay as they were.
void ViewerWindow::ApplyDpi() {
  unique_hfont font = MessageFontFor(dpi_);
  if (!font) return;  // the old font stays rather than the system's fixed one
  // The controls take the new font before the old one goes.
  SendMessageW(list_, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), TRUE);
  SendMessageW(edit_, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), TRUE);
  font_ = std::move(font);
  SendMessageW(edit_, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN,
               MAKELPARAM(Scale(kTextMargin), Scale(kTextMargin)));
}

void ViewerWindow::Layout() {
  RECT client;
  GetClientRect(hwnd_, &client);
  int width = client.right, height = client.bottom;
  const int gap = Scale(kGap), min_list_width = Scale(kMinListWidth);
  int list_width = width * kListWidthPercent / 100;
  if (list_width < min_list_width) list_width = min_list_width;
  // Keeps both widths from going negative in a narrow window. At 96 DPI a width of 100 gives the
  // list 96 instead of 140 and the text 0; a width of 3 gives both 0.
  if (list_width > width - gap) list_width = width > gap ? width - gap : 0;
  MoveWindow(list_, 0, 0, list_width, height, TRUE);
  int edit_left = list_width + gap;
  MoveWindow(edit_, edit_left, 0, width > edit_left ? width - edit_left : 0, height, TRUE);
}

// Handles notifications of the two controls as well as menu and keyboard commands. Commands come
// with a null control, so they pass both comparisons and reach the switch.
void ViewerWindow::OnCommand(int id, int code, HWND control) {
  if (control == list_) {
    if (code == LBN_SELCHANGE) {
      // LBN_SELCHANGE is sent for the user's choice, not for LB_SETCURSEL, so SelectCard can set
      // the selection without coming back here.
      int index = int(SendMessageW(list_, LB_GETCURSEL, 0, 0));
      if (index != LB_ERR) SelectCard(index);
    }
    return;
  }
  if (control == edit_) {
    // loading_ is set while SelectCard fills the box; such a change is not the user's typing.
    if (code == EN_CHANGE && !loading_) OnTextChanged();
    return;
  }
  switch (id) {
    case IDM_FILE_NEW:
      if (SaveChanges()) NewIndex();
      break;
    case IDM_FILE_OPEN:
      if (SaveChanges()) OpenWithDialog();
      break;
    case IDM_FILE_SAVE:
      Save();
      break;
    case IDM_FILE_SAVE_AS:
      SaveAs();
      break;
    case IDM_FILE_EXIT:
      // Goes through WM_CLOSE so that the question about unsaved changes is asked there, once.
      SendMessageW(hwnd_, WM_CLOSE, 0, 0);
      break;
    case IDM_CARD_ADD:
      AddCard();
      break;
    case IDM_CARD_DELETE:
      DeleteCard();
      break;
    case IDM_CARD_UP:
      MoveCard(-1);
      break;
    case IDM_CARD_DOWN:
      MoveCard(+1);
      break;
    case IDM_CARD_NEXT:
      StepCard(+1);
      break;
    case IDM_CARD_PREVIOUS:
      StepCard(-1);
      break;
    case IDM_SWITCH_PANE:
      SetFocus(GetFocus() == edit_ ? list_ : edit_);
      break;
    case IDM_SELECT_ALL:
      if (GetFocus() == edit_) SendMessageW(edit_, EM_SETSEL, 0, -1);
      break;
    case IDM_HELP_README:
      ShowReadMe();
      break;
    case IDM_HELP_ABOUT:
      ShowAbout();
      break;
  }
}

// Returns true when the caller may discard the current index: nothing was changed, the user
// answered No, or saving succeeded. Call it before anything that replaces cards_ or closes the
// window. Yes followed by a cancelled Save As dialog returns false, as does a message box that
// could not be shown.
bool ViewerWindow::SaveChanges() {
  if (!modified_) return true;
  std::string name = path_.empty() ? kUntitledName : files::BaseName(path_);
  switch (Ask("Save changes to \"" + name + "\"?", MB_YESNOCANCEL | MB_ICONQUESTION)) {
    case IDYES:
      return Save();
    case IDNO:
      return true;
    default:
      return false;
  }
}

// Discards the cards without asking, so the caller has to get true from SaveChanges first.
void ViewerWindow::NewIndex() {
  cards_.clear();
  current_ = -1;
  path_.clear();
  modified_ = false;
  FillList();
  UpdateCaption();
  SetFocus(edit_);
}

// Replaces the index without asking; SaveChanges comes first. The file is read completely before
// any member changes, so a failed read leaves the old cards, path and modified mark in place.
bool ViewerWindow::OpenFile(const std::string& path) {
  std::string data;
  DWORD error = 0;
  if (!ReadWholeFile(path, &data, &error, kMaxFileBytes)) {
    ShowError("Cannot open \"" + path + "\":\r\n" + files::SystemErrorText(error));
    return false;
  }
  // Bytes that are not valid UTF-8 are taken as text in the system's ANSI code page.
  cards_ = ParseIndex(IsUtf8(data) ? data : AnsiToUtf8(data));
  current_ = -1;
  std::string full = files::FullPath(path);
  // A full path keeps Save writing to the same file if the process's current folder changes later.
  // The given path serves where no full one can be formed.
  path_ = full.empty() ? path : full;
  modified_ = false;
  FillList();
  UpdateCaption();
  return true;
}

void ViewerWindow::OpenWithDialog() {
  std::wstring file;
  OPENFILENAMEW ofn = CardFileDialog(hwnd_, &file, OFN_FILEMUSTEXIST);
  if (GetOpenFileNameW(&ofn)) OpenFile(DialogPath(file));
}

bool ViewerWindow::Save() {
  if (path_.empty()) return SaveAs();
  return WriteTo(path_);
}

// Returns false when the dialog is cancelled or writing fails. path_ changes only after a
// successful write, so until then Save keeps its old target.
bool ViewerWindow::SaveAs() {
  std::wstring file = ToWide(path_.empty() ? std::string(kUntitledName) + ".kiv" : files::BaseName(path_));
  OPENFILENAMEW ofn = CardFileDialog(hwnd_, &file, OFN_OVERWRITEPROMPT);
  if (!GetSaveFileNameW(&ofn)) return false;
  std::string path = DialogPath(file);
  if (!WriteTo(path)) return false;
  path_ = path;
  // WriteTo has already updated the caption, but with the old path_.
  UpdateCaption();
  return true;
}

// Writes the cards and clears the modified mark, which stays set on failure so that closing asks
// again. path_ is left to the caller.
bool ViewerWindow::WriteTo(const std::string& path) {
  DWORD error = 0;
  if (!WriteFileReplacing(path, SerializeIndex(cards_), &error)) {
    ShowError("Cannot save \"" + path + "\":\r\n" + files::SystemErrorText(error));
    return false;
  }
  modified_ = false;
  UpdateCaption();
  return true;
}

void ViewerWindow::AddCard() {
  // The new card goes after the current one, or to the end if none is selected. With card 1 of
  // four current it becomes card 2, and the old card 2 becomes card 3.
  int at = current_ < 0 ? int(cards_.size()) : current_ + 1;
  cards_.insert(cards_.begin() + at, Card{});
  // The row must exist before SelectCard can select it.
  AddString(list_, LB_INSERTSTRING, at, DisplayTitle(cards_[at]));
  modified_ = true;
  SelectCard(at);
  UpdateCaption();
  SetFocus(edit_);
}

void ViewerWindow::DeleteCard() {
  if (current_ < 0) return;
  if (Ask("Delete the card \"" + DisplayTitle(cards_[current_]) + "\"?", MB_YESNO | MB_ICONQUESTION) != IDYES) return;
  int index = current_;
  cards_.erase(cards_.begin() + index);
  SendMessageW(list_, LB_DELETESTRING, index, 0);
  // The old index now names the following card, or none, until SelectCard sets a new one.
  current_ = -1;
  modified_ = true;
  // The card after the deleted one takes its place. Deleting the last of three (index 2) selects
  // index 1; deleting the only card gives -1, for which SelectCard empties the text box.
  if (index >= int(cards_.size())) index = int(cards_.size()) - 1;
  SelectCard(index);
  UpdateCaption();
}

// Swaps the current card with its neighbour and follows it; at either end nothing happens. The
// text box is not reloaded, since it goes on showing the same card.
void ViewerWindow::MoveCard(int delta) {
  int to = current_ + delta;
  if (current_ < 0 || to < 0 || to >= int(cards_.size())) return;
  std::swap(cards_[current_], cards_[to]);
  RefreshTitle(current_);
  RefreshTitle(to);
  current_ = to;
  SendMessageW(list_, LB_SETCURSEL, to, 0);
  modified_ = true;
  UpdateCaption();
}

void ViewerWindow::StepCard(int delta) {
  int to = current_ + delta;
  // With no card selected current_ is -1, so a step forward selects the first card and a step back
  // does nothing.
  if (to >= 0 && to < int(cards_.size())) SelectCard(to);
}

// Makes a card current in the list and the text box; an index out of range means none. It only
// reads cards_, which must already match the list's rows.
void ViewerWindow::SelectCard(int index) {
  current_ = (index >= 0 && index < int(cards_.size())) ? index : -1;
  // An index of -1 clears the selection.
  SendMessageW(list_, LB_SETCURSEL, current_, 0);
  // Without this mark, a change notification from filling the box would count as an edit: it would
  // set modified_ and, with no card selected, add a new card.
  loading_ = true;
  SetText(edit_, current_ >= 0 ? cards_[current_].text : std::string());
  loading_ = false;
}

void ViewerWindow::OnTextChanged() {
  // Typing into an empty index starts its first card.
  if (current_ < 0) {
    cards_.push_back(Card{});
    current_ = int(cards_.size()) - 1;
    // The row starts blank; the length check below sees that and gives it its title.
    AddString(list_, LB_ADDSTRING, 0, std::string());
    SendMessageW(list_, LB_SETCURSEL, current_, 0);
  }
  int length = GetWindowTextLengthW(edit_);
  std::wstring wide(std::size_t(length) + 1, L'\0');
  // GetWindowTextLengthW may report more than the text's true length, so the count that
  // GetWindowTextW returns decides how much is converted.
  std::string text = ToUtf8(wide.data(), std::size_t(GetWindowTextW(edit_, &wide[0], length + 1)));
  std::string old_title = DisplayTitle(cards_[current_]);
  cards_[current_].text = std::move(text);
  // Redoing the row only for a new title spares the list a redraw at each keystroke in the rest of
  // the card. The second test catches the blank row of a card just started, whose title may equal
  // that of an empty card.
  if (DisplayTitle(cards_[current_]) != old_title || SendMessageW(list_, LB_GETTEXTLEN, current_, 0) == 0)
    RefreshTitle(current_);
  if (!modified_) {
    modified_ = true;
    UpdateCaption();
  }
}

// Rebuilds the rows from cards_ and selects the first card, which also reloads the text box, or
// empties it if there are no cards. Call it after replacing cards_ as a whole.
void ViewerWindow::FillList() {
  SendMessageW(list_, WM_SETREDRAW, FALSE, 0);
  SendMessageW(list_, LB_RESETCONTENT, 0, 0);
  for (const Card& card : cards_) AddString(list_, LB_ADDSTRING, 0, DisplayTitle(card));
  SendMessageW(list_, WM_SETREDRAW, TRUE, 0);
  // Turning redrawing back on does not paint what changed meanwhile.
  InvalidateRect(list_, nullptr, TRUE);
  SelectCard(cards_.empty() ? -1 : 0);
}

// A list box has no message to change a row's text, so the row is deleted and inserted again.
// Deleting the selected row drops the selection, which is therefore read first and restored. The
// number of rows ends as it began, so other indexes stay valid.
void ViewerWindow::RefreshTitle(int index) {
  int selected = int(SendMessageW(list_, LB_GETCURSEL, 0, 0));
  SendMessageW(list_, LB_DELETESTRING, index, 0);
  AddString(list_, LB_INSERTSTRING, index, DisplayTitle(cards_[index]));
  if (selected != LB_ERR) SendMessageW(list_, LB_SETCURSEL, selected, 0);
}

// Builds for example "*notes.kiv - KIV Quindex", the asterisk standing for unsaved changes. Call
// it after changing path_ or modified_.
void ViewerWindow::UpdateCaption() {
  std::string caption = modified_ ? "*" : "";
  caption += path_.empty() ? kUntitledName : files::BaseName(path_);
  caption += " - ";
  caption += kAppName;
  SetText(hwnd_, caption);
}

// Runs each time a menu is about to open, so changes to the cards need not update it. With the
// first of three cards current, Up and Previous are grey while Down and Next are enabled.
void ViewerWindow::UpdateMenu() {
  HMENU menu = GetMenu(hwnd_);
  auto enable = [menu](int id, bool on) { EnableMenuItem(menu, id, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED)); };
  int count = int(cards_.size());
  enable(IDM_CARD_DELETE, current_ >= 0);
  enable(IDM_CARD_UP, current_ > 0);
  enable(IDM_CARD_DOWN, current_ >= 0 && current_ + 1 < count);
  enable(IDM_CARD_PREVIOUS, current_ > 0);
  enable(IDM_CARD_NEXT, current_ >= 0 && current_ + 1 < count);
}

void ViewerWindow::ShowReadMe() {
  std::string readme = ModuleFolder() + "\\README.txt";
  if (!files::Exists(readme)) {
    ShowError("The read-me file \"" + readme + "\" is missing.");
    return;
  }
  // The quotes keep a folder name with spaces together as one argument. ShellExecuteW returns a
  // number in the guise of a handle, and values up to 32 mean failure.
  auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(hwnd_, L"open", L"notepad.exe", ToWide("\"" + readme + "\"").c_str(), nullptr, SW_SHOWNORMAL));
  if (result <= 32) ShowError("Cannot show \"" + readme + "\".");
}

void ViewerWindow::ShowAbout() {
  std::wstring text = ToWide(
      "KIV Quindex 2.0\r\n\r\n"
      "A card index for plain-text notes: one card per paragraph,\r\n"
      "the first line of each card is its title.");
  std::wstring caption = ToWide("About KIV Quindex");
  // MessageBoxIndirectW is used because MessageBoxW cannot show an icon from the program's own
  // resources. The structure holds bare pointers, so text and caption stay in named variables
  // until the box closes.
  MSGBOXPARAMSW box = {};
  box.cbSize = sizeof(box);
  box.hwndOwner = hwnd_;
  box.hInstance = instance_;
  box.lpszText = text.c_str();
  box.lpszCaption = caption.c_str();
  box.dwStyle = MB_OK | MB_USERICON;
  box.lpszIcon = MAKEINTRESOURCEW(IDI_APPLICATION_ICON);
  MessageBoxIndirectW(&box);
}

// Returns the identifier of the button pressed, or 0 if the box could not be shown; SaveChanges
// treats 0 as Cancel and DeleteCard as No.
int ViewerWindow::Ask(const std::string& text, UINT buttons) {
  return MessageBoxW(hwnd_, ToWide(text).c_str(), ToWide(kAppName).c_str(), buttons);
}

void ViewerWindow::ShowError(const std::string& text) { Ask(text, MB_OK | MB_ICONERROR); }

}  // namespace kiv
