#include "app/FBrowse.h"

#include "platform/win/controls.h"
#include "platform/win/handles.h"
#include "platform/win/shell.h"
#include "platform/win/text.h"

void TFolderBrowse::ReadProperty(const std::string& name, TReader& r) {
  if (name == "Directory") directory_ = r.ReadString();
  else if (name == "Title") title_ = r.ReadString();
  else TComponent::ReadProperty(name, r);
}

bool TFolderBrowse::Execute(TForm& owner) {
  wchar_t buffer[MAX_PATH + 1] = L"";  // 261 characters: a full path and its zero
  title_wide_ = text::ToWide(title_);
  directory_wide_ = text::ToWide(directory_);
  browse_info_ = {};
  browse_info_.hwndOwner = owner.Handle();
  browse_info_.pidlRoot = nullptr;
  browse_info_.pszDisplayName = buffer;
  browse_info_.lpszTitle = title_wide_.c_str();
  browse_info_.ulFlags = BIF_RETURNONLYFSDIRS;
  browse_info_.lpfn = BrowseCallback;
  browse_info_.lParam = reinterpret_cast<LPARAM>(this);

  // Null means no folder was picked, and directory_ then keeps its old value; otherwise the item
  // list is owned here and freed on return.
  unique_cotaskmem items(ShellBrowseForFolder(&browse_info_));
  if (!items) return false;
  bool ok = ShellPathFromIDList(static_cast<PCIDLIST_ABSOLUTE>(items.get()), buffer);
  buffer[MAX_PATH] = L'\0';
  directory_ = text::ToUtf8(buffer);
  return ok;
}

int CALLBACK TFolderBrowse::BrowseCallback(HWND dialog, UINT message, LPARAM, LPARAM data) {
  auto* self = reinterpret_cast<TFolderBrowse*>(data);
  // TRUE marks the selection as a path string, not an item list.
  if (message == BFFM_INITIALIZED && !self->directory_wide_.empty())
    SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(self->directory_wide_.c_str()));
  return 0;
}
