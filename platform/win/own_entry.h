// Entries opened as themselves: a handle on the file or folder a path names,
// never on what a link there leads to, with what it reached. The file
// services (platform/files.h) and the rule for what one run leaves for the
// next (runstate/) act on entries only through such handles. Windows only.
#pragma once

#include <windows.h>

#include <string>

#include "platform/files.h"
#include "platform/function_ref.h"
#include "platform/win/handles.h"

namespace files {

struct OwnEntry {
  Reach reach = Reach::Missing;  // Done: the handle is on the entry the path names
  unique_hfile handle;           // open unless Missing or Failed
  bool folder = false;           // the entry is a folder
  // Elsewhere, and the handle is on the link itself (a reparse point, which
  // Windows lets be renamed and deleted as itself); otherwise (under Wine a
  // Unix symbolic link, or a path whose place cannot be told) the handle is
  // on what it leads to, and nothing may be done through it.
  bool link_itself = false;
  std::string target;  // Elsewhere: where it leads ("" when that cannot be told)
  DWORD error = 0;     // Failed: why
};

// Opens path without following a link, for access (FILE_READ_ATTRIBUTES is
// added) sharing share. The entry is the path's own when it is no reparse
// point and the handle reached it in its folder's own place (judge's final
// path of the folder, then the name): a link among the path's folders is
// taken as the place the user chose. A place that cannot be told counts as
// elsewhere.
OwnEntry OpenOwnEntry(const std::string& path, DWORD access, DWORD share, LinkJudge& judge);

// The path the system reached through the handle, without the "\\?\"
// prefix ("\\?\UNC\" becomes "\\"); "" when it cannot tell.
std::string FinalPath(HANDLE handle);

// Renames the entry held by handle (opened with DELETE) to to, replacing
// what is there when replace is set. False with the reason in GetLastError.
bool RenameByHandle(HANDLE handle, const std::string& to, bool replace);
// Renames the entry held by handle to the first of name(1) to name(attempts)
// that nothing holds, and returns that name; "" with the reason in
// GetLastError when none could be had.
std::string RenameToFreeName(HANDLE handle, const FunctionRef<std::string(int n)>& name, int attempts);
// Deletes the entry held by handle (opened with DELETE; a folder must be
// empty) when the handle closes. A read-only file loses the attribute first
// (the handle needs FILE_WRITE_ATTRIBUTES for that). False with the reason in
// GetLastError.
bool DeleteByHandle(HANDLE handle);

}  // namespace files
