// The few functions of libraries outside the system's KnownDLLs that the
// programs use, comctl32.dll's and msimg32.dll's, bound when first called
// instead of by the loader. A library the loader binds at start is looked
// for first in the program's own folder (a downloads folder, for setup), so
// a planted copy there would run before the program's first line; a
// library in KnownDLLs always comes from the system. These are loaded from
// the system folder only (libraries.h LoadSystemLibrary), by name, so that
// the manifest's side-by-side redirection still gives the common controls
// of version 6.
//
// The Windows headers declare them as imported, so callers call through a
// pointer named __imp_<decorated name>: each is defined here, pointing at a
// stand-in that finds the real function and calls it, and the stand-in
// itself carries the function's own decorated name, for callers the
// link-time optimiser made call it directly (the linker would otherwise
// patch those calls at start-up, which the small runtime refuses). Without
// the library or the function, each answers as a failed call would.
#include <windows.h>
#include <commctrl.h>

#include "platform/win/libraries.h"

namespace {

using InitCommonControlsFn = void(WINAPI*)();
using InitCommonControlsExFn = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
using SetWindowSubclassFn = BOOL(WINAPI*)(HWND, SUBCLASSPROC, UINT_PTR, DWORD_PTR);
using RemoveWindowSubclassFn = BOOL(WINAPI*)(HWND, SUBCLASSPROC, UINT_PTR);
using DefSubclassProcFn = LRESULT(WINAPI*)(HWND, UINT, WPARAM, LPARAM);
using TransparentBltFn = BOOL(WINAPI*)(HDC, int, int, int, int, HDC, int, int, int, int, UINT);

void WINAPI InitCommonControlsStandIn() {
  KQ_BOUND(L"comctl32.dll", InitCommonControlsFn, InitCommonControls);
  if (real) real();
}

BOOL WINAPI InitCommonControlsExStandIn(const INITCOMMONCONTROLSEX* controls) {
  KQ_BOUND(L"comctl32.dll", InitCommonControlsExFn, InitCommonControlsEx);
  return real ? real(controls) : FALSE;
}

BOOL WINAPI SetWindowSubclassStandIn(HWND window, SUBCLASSPROC proc, UINT_PTR id, DWORD_PTR data) {
  KQ_BOUND(L"comctl32.dll", SetWindowSubclassFn, SetWindowSubclass);
  return real ? real(window, proc, id, data) : FALSE;
}

BOOL WINAPI RemoveWindowSubclassStandIn(HWND window, SUBCLASSPROC proc, UINT_PTR id) {
  KQ_BOUND(L"comctl32.dll", RemoveWindowSubclassFn, RemoveWindowSubclass);
  return real ? real(window, proc, id) : FALSE;
}

LRESULT WINAPI DefSubclassProcStandIn(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  KQ_BOUND(L"comctl32.dll", DefSubclassProcFn, DefSubclassProc);
  return real ? real(window, message, wparam, lparam) : DefWindowProcW(window, message, wparam, lparam);
}

BOOL WINAPI TransparentBltStandIn(HDC to, int x, int y, int w, int h, HDC from, int fx, int fy, int fw, int fh,
                                  UINT transparent) {
  KQ_BOUND(L"msimg32.dll", TransparentBltFn, TransparentBlt);
  return real ? real(to, x, y, w, h, from, fx, fy, fw, fh, transparent) : FALSE;
}

}  // namespace

// The stand-ins under the functions' own names.
extern "C" {
void WINAPI KqInitCommonControls() __asm__("_InitCommonControls@0");
void WINAPI KqInitCommonControls() { InitCommonControlsStandIn(); }
BOOL WINAPI KqInitCommonControlsEx(const INITCOMMONCONTROLSEX* c) __asm__("_InitCommonControlsEx@4");
BOOL WINAPI KqInitCommonControlsEx(const INITCOMMONCONTROLSEX* c) { return InitCommonControlsExStandIn(c); }
BOOL WINAPI KqSetWindowSubclass(HWND w, SUBCLASSPROC p, UINT_PTR i, DWORD_PTR d) __asm__("_SetWindowSubclass@16");
BOOL WINAPI KqSetWindowSubclass(HWND w, SUBCLASSPROC p, UINT_PTR i, DWORD_PTR d) {
  return SetWindowSubclassStandIn(w, p, i, d);
}
BOOL WINAPI KqRemoveWindowSubclass(HWND w, SUBCLASSPROC p, UINT_PTR i) __asm__("_RemoveWindowSubclass@12");
BOOL WINAPI KqRemoveWindowSubclass(HWND w, SUBCLASSPROC p, UINT_PTR i) { return RemoveWindowSubclassStandIn(w, p, i); }
LRESULT WINAPI KqDefSubclassProc(HWND w, UINT m, WPARAM wp, LPARAM lp) __asm__("_DefSubclassProc@16");
LRESULT WINAPI KqDefSubclassProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefSubclassProcStandIn(w, m, wp, lp); }
BOOL WINAPI KqTransparentBlt(HDC a, int b, int c, int d, int e, HDC f, int g, int h, int i, int j, UINT k)
    __asm__("_TransparentBlt@44");
BOOL WINAPI KqTransparentBlt(HDC a, int b, int c, int d, int e, HDC f, int g, int h, int i, int j, UINT k) {
  return TransparentBltStandIn(a, b, c, d, e, f, g, h, i, j, k);
}
}

// The import pointers, by the names the compiler gives them for 32-bit
// stdcall functions.
extern "C" {
extern InitCommonControlsFn const kq_imp_InitCommonControls __asm__("__imp__InitCommonControls@0");
InitCommonControlsFn const kq_imp_InitCommonControls = InitCommonControlsStandIn;
extern InitCommonControlsExFn const kq_imp_InitCommonControlsEx __asm__("__imp__InitCommonControlsEx@4");
InitCommonControlsExFn const kq_imp_InitCommonControlsEx = InitCommonControlsExStandIn;
extern SetWindowSubclassFn const kq_imp_SetWindowSubclass __asm__("__imp__SetWindowSubclass@16");
SetWindowSubclassFn const kq_imp_SetWindowSubclass = SetWindowSubclassStandIn;
extern RemoveWindowSubclassFn const kq_imp_RemoveWindowSubclass __asm__("__imp__RemoveWindowSubclass@12");
RemoveWindowSubclassFn const kq_imp_RemoveWindowSubclass = RemoveWindowSubclassStandIn;
extern DefSubclassProcFn const kq_imp_DefSubclassProc __asm__("__imp__DefSubclassProc@16");
DefSubclassProcFn const kq_imp_DefSubclassProc = DefSubclassProcStandIn;
extern TransparentBltFn const kq_imp_TransparentBlt __asm__("__imp__TransparentBlt@44");
TransparentBltFn const kq_imp_TransparentBlt = TransparentBltStandIn;
}
