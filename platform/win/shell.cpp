/*
 * Forwards calls to shell32 functions that are looked up by name at first use. BindAddress loads
 * the library and finds the export, Bind gives the address its signature, and each wrapper keeps
 * the result in a local static. A library or function that cannot be found raises EOleError out of
 * the wrapper.
 */
#include "platform/win/shell.h"

#include "platform/exceptions.h"
#include "platform/win/libraries.h"

namespace {

// shell32's entry point of that name; raises when the shell cannot be had.
// The lookup is one function for every signature, which only the cast in
// Bind names.
void* BindAddress(const char* name) {
  // Tried once: a null result is kept too, so later lookups raise without loading again.
  static HMODULE shell = LoadSystemLibrary(L"shell32.dll");
  FARPROC address = shell ? GetProcAddress(shell, name) : nullptr;
  if (!address) throw EOleError(Format("%s not found in shell32.dll", name));
  return reinterpret_cast<void*>(address);
}

// Function must match the export's parameters and WINAPI convention, since the cast checks
// neither.
template <typename Function>
Function Bind(const char* name) {
  return reinterpret_cast<Function>(BindAddress(name));
}

}  // namespace

PIDLIST_ABSOLUTE ShellBrowseForFolder(BROWSEINFOW* info) {
  static auto browse = Bind<PIDLIST_ABSOLUTE(WINAPI*)(BROWSEINFOW*)>("SHBrowseForFolderW");
  return browse(info);
}

bool ShellPathFromIDList(PCIDLIST_ABSOLUTE items, wchar_t* path) {
  static auto to_path = Bind<BOOL(WINAPI*)(PCIDLIST_ABSOLUTE, wchar_t*)>("SHGetPathFromIDListW");
  return to_path(items, path) != FALSE;
}

void ShellChangeNotify(LONG event, UINT flags, const void* item1, const void* item2) {
  static auto notify = Bind<void(WINAPI*)(LONG, UINT, const void*, const void*)>("SHChangeNotify");
  notify(event, flags, item1, item2);
}

wchar_t** ShellCommandLineToArgv(const wchar_t* line, int* count) {
  static auto split = Bind<wchar_t**(WINAPI*)(const wchar_t*, int*)>("CommandLineToArgvW");
  return split(line, count);
}

bool ShellExecuteWith(SHELLEXECUTEINFOW* info) {
  static auto execute = Bind<BOOL(WINAPI*)(SHELLEXECUTEINFOW*)>("ShellExecuteExW");
  return execute(info) != FALSE;
}

HRESULT ShellGetFolderPath(int csidl, DWORD flags, wchar_t* path) {
  // A null token asks for the calling user's folders.
  static auto get = Bind<HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, wchar_t*)>("SHGetFolderPathW");
  return get(nullptr, csidl, nullptr, flags, path);
}
