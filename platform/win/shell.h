// The few shell32 calls the program makes, bound on first use from the
// system folder. Keeping the shell out of the import table spares every start
// the loading of shell32 and what it pulls in; the folder dialog and the
// association notice are the only users.
#pragma once

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

PIDLIST_ABSOLUTE ShellBrowseForFolder(BROWSEINFOW* info);
// path: a buffer of at least MAX_PATH characters.
bool ShellPathFromIDList(PCIDLIST_ABSOLUTE items, wchar_t* path);
void ShellChangeNotify(LONG event, UINT flags, const void* item1, const void* item2);
// ShellExecuteExW.
bool ShellExecuteWith(SHELLEXECUTEINFOW* info);
// SHGetFolderPathW; path: a buffer of at least MAX_PATH characters.
HRESULT ShellGetFolderPath(int csidl, DWORD flags, wchar_t* path);
// CommandLineToArgvW: the array is freed with LocalFree.
wchar_t** ShellCommandLineToArgv(const wchar_t* line, int* count);
