/*
 * Loads libraries in one of two ways: with the LOAD_LIBRARY_SEARCH_* flags where kernel32 supports
 * them, otherwise by full path with the altered search order. Both loaders consult the same cached
 * probe, and the system folder lookup supplies the path when a bare name cannot be restricted by
 * flags.
 */
#include "platform/win/libraries.h"

#include "platform/win/text.h"

namespace {

// Whether LoadLibraryExW takes the LOAD_LIBRARY_SEARCH_* flags: exactly the
// systems that have AddDllDirectory.
bool HasSearchFlags() {
  static const bool has =
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "AddDllDirectory") != nullptr;
  return has;
}

}  // namespace

void RestrictLibrarySearch() {
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  auto set_default = reinterpret_cast<SetDefaultDllDirectoriesFn>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
  if (!set_default || !set_default(LOAD_LIBRARY_SEARCH_SYSTEM32)) SetDllDirectoryW(L"");
}

std::string SystemFolder() {
  wchar_t buffer[MAX_PATH + 1];
  UINT n = GetSystemDirectoryW(buffer, MAX_PATH + 1);
  // With too small a buffer GetSystemDirectoryW returns the size it needs, so a result above
  // MAX_PATH means no path was written; that and 0 both give an empty string.
  return n > 0 && n <= MAX_PATH ? text::ToUtf8(buffer, n) : std::string();
}

HMODULE LoadSystemLibrary(const wchar_t* name) {
  if (HasSearchFlags()) return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  std::string folder = SystemFolder();
  if (folder.empty()) return nullptr;
  return LoadLibraryExW((text::ToWide(folder) + L"\\" + name).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

HMODULE LoadLibraryAt(const std::string& full_path) {
  std::wstring path = text::ToWide(full_path);
  if (HasSearchFlags())
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}
