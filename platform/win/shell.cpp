#include "platform/win/shell.h"

#include "platform/exceptions.h"

namespace {

// shell32's entry point of that name; raises when the shell cannot be had.
template <typename Function>
Function Bind(const char* name) {
  static HMODULE shell = LoadLibraryExA("shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  FARPROC address = shell ? GetProcAddress(shell, name) : nullptr;
  if (!address) throw EOleError(Format("%s not found in shell32.dll", name));
  return reinterpret_cast<Function>(reinterpret_cast<void*>(address));
}

}  // namespace

PIDLIST_ABSOLUTE ShellBrowseForFolder(BROWSEINFOA* info) {
  static auto browse = Bind<PIDLIST_ABSOLUTE(WINAPI*)(BROWSEINFOA*)>("SHBrowseForFolderA");
  return browse(info);
}

bool ShellPathFromIDList(PCIDLIST_ABSOLUTE items, char* path) {
  static auto to_path = Bind<BOOL(WINAPI*)(PCIDLIST_ABSOLUTE, char*)>("SHGetPathFromIDListA");
  return to_path(items, path) != FALSE;
}

void ShellChangeNotify(LONG event, UINT flags, const void* item1, const void* item2) {
  static auto notify = Bind<void(WINAPI*)(LONG, UINT, const void*, const void*)>("SHChangeNotify");
  notify(event, flags, item1, item2);
}
