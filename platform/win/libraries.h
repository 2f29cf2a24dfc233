// Loading libraries without ever looking in the current folder or on PATH,
// on every Windows the programs' manifests name: the search flags of
// LoadLibraryExW where the system has them (Windows 8, and Vista and 7 with
// their update KB2533623), full paths where it does not.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

// At program start: libraries loaded by name come from the system folder only
// (SetDefaultDllDirectories, looked up at run time), or, on a system without
// it, at least never from the current folder (SetDllDirectoryW(L"")).
void RestrictLibrarySearch();

// A library of the system folder by file name; null with the error in
// GetLastError when it cannot be loaded.
HMODULE LoadSystemLibrary(const wchar_t* name);

// The function of that name in the system folder's library (loaded when it
// is not yet), or null. F is the function's pointer type.
template <typename F>
F SystemFunction(const wchar_t* library, const char* name) {
  HMODULE module = GetModuleHandleW(library);
  if (!module) module = LoadSystemLibrary(library);
  return module ? reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name))) : nullptr;
}

// Declares, in a stand-in for a function bound when first called, `real`:
// the system library's function of that name, of pointer type `type`, found
// once and kept (two threads finding it at once find the same).
#define KQ_BOUND(library, type, name)                        \
  static std::atomic<type> kq_bound{nullptr};                \
  type real = kq_bound.load(std::memory_order_relaxed);      \
  if (!real) {                                               \
    real = SystemFunction<type>(library, #name);             \
    kq_bound.store(real, std::memory_order_relaxed);         \
  }

// A library by its full path (UTF-8), its own imports looked for in its
// folder and the system folder; null with the error in GetLastError.
HMODULE LoadLibraryAt(const std::string& full_path);

// The system folder without a trailing backslash (UTF-8).
std::string SystemFolder();
