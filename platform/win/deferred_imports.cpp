// The functions of ole32.dll and shell32.dll that the setup program calls,
// bound when first called instead of by the loader: loading those two
// libraries, and what they import, at program start would put the splash
// later, and nothing needs them before it shows (COM starts after it, the
// journal's folder is looked up after it). Both are KnownDLLs, so loading
// them by name from the system folder (libraries.h LoadSystemLibrary) finds
// the same libraries the loader would.
//
// Linked into setup.exe as an object of its own, ahead of the import
// libraries, so that its definitions are the ones taken; the stand-ins work
// as those in system_imports.cpp do, and without the library or the function
// each answers as a failed call would.
#include <windows.h>
#include <objbase.h>

#include "platform/win/libraries.h"

namespace {

using CoInitializeExFn = HRESULT(WINAPI*)(void*, DWORD);
using CoUninitializeFn = void(WINAPI*)();
using CoCreateInstanceFn = HRESULT(WINAPI*)(REFCLSID, IUnknown*, DWORD, REFIID, void**);
using CoTaskMemFreeFn = void(WINAPI*)(void*);
using SHGetFolderPathWFn = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, wchar_t*);

HRESULT WINAPI CoInitializeExStandIn(void* reserved, DWORD apartment) {
  KQ_BOUND(L"ole32.dll", CoInitializeExFn, CoInitializeEx);
  return real ? real(reserved, apartment) : E_FAIL;
}

void WINAPI CoUninitializeStandIn() {
  KQ_BOUND(L"ole32.dll", CoUninitializeFn, CoUninitialize);
  if (real) real();
}

HRESULT WINAPI CoCreateInstanceStandIn(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object) {
  KQ_BOUND(L"ole32.dll", CoCreateInstanceFn, CoCreateInstance);
  if (real) return real(clsid, outer, context, iid, object);
  if (object) *object = nullptr;
  return REGDB_E_CLASSNOTREG;
}

void WINAPI CoTaskMemFreeStandIn(void* memory) {
  KQ_BOUND(L"ole32.dll", CoTaskMemFreeFn, CoTaskMemFree);
  if (real) real(memory);
}

HRESULT WINAPI SHGetFolderPathWStandIn(HWND owner, int folder, HANDLE token, DWORD flags, wchar_t* path) {
  KQ_BOUND(L"shell32.dll", SHGetFolderPathWFn, SHGetFolderPathW);
  return real ? real(owner, folder, token, flags, path) : E_FAIL;
}

}  // namespace

// The stand-ins under the functions' own names.
extern "C" {
HRESULT WINAPI KqCoInitializeEx(void* r, DWORD a) __asm__("_CoInitializeEx@8");
HRESULT WINAPI KqCoInitializeEx(void* r, DWORD a) { return CoInitializeExStandIn(r, a); }
void WINAPI KqCoUninitialize() __asm__("_CoUninitialize@0");
void WINAPI KqCoUninitialize() { CoUninitializeStandIn(); }
HRESULT WINAPI KqCoCreateInstance(REFCLSID c, IUnknown* u, DWORD x, REFIID i, void** o) __asm__("_CoCreateInstance@20");
HRESULT WINAPI KqCoCreateInstance(REFCLSID c, IUnknown* u, DWORD x, REFIID i, void** o) {
  return CoCreateInstanceStandIn(c, u, x, i, o);
}
void WINAPI KqCoTaskMemFree(void* m) __asm__("_CoTaskMemFree@4");
void WINAPI KqCoTaskMemFree(void* m) { CoTaskMemFreeStandIn(m); }
HRESULT WINAPI KqSHGetFolderPathW(HWND w, int f, HANDLE t, DWORD d, wchar_t* p) __asm__("_SHGetFolderPathW@20");
HRESULT WINAPI KqSHGetFolderPathW(HWND w, int f, HANDLE t, DWORD d, wchar_t* p) {
  return SHGetFolderPathWStandIn(w, f, t, d, p);
}
}

// The import pointers, by the names the compiler gives them for 32-bit
// stdcall functions.
extern "C" {
extern CoInitializeExFn const kq_imp_CoInitializeEx __asm__("__imp__CoInitializeEx@8");
CoInitializeExFn const kq_imp_CoInitializeEx = CoInitializeExStandIn;
extern CoUninitializeFn const kq_imp_CoUninitialize __asm__("__imp__CoUninitialize@0");
CoUninitializeFn const kq_imp_CoUninitialize = CoUninitializeStandIn;
extern CoCreateInstanceFn const kq_imp_CoCreateInstance __asm__("__imp__CoCreateInstance@20");
CoCreateInstanceFn const kq_imp_CoCreateInstance = CoCreateInstanceStandIn;
extern CoTaskMemFreeFn const kq_imp_CoTaskMemFree __asm__("__imp__CoTaskMemFree@4");
CoTaskMemFreeFn const kq_imp_CoTaskMemFree = CoTaskMemFreeStandIn;
extern SHGetFolderPathWFn const kq_imp_SHGetFolderPathW __asm__("__imp__SHGetFolderPathW@20");
SHGetFolderPathWFn const kq_imp_SHGetFolderPathW = SHGetFolderPathWStandIn;
}
