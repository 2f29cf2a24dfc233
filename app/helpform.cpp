/*
 * Builds the read-me window from form data, then places it over its owner. Placement is optional:
 * without an owner form, a window rectangle or monitor data, the window stays where loading put
 * it.
 */
#include "app/helpform.h"

#include <algorithm>

namespace {

// Where a window of the given size goes centred over over, moved (and, when
// larger, shrunk) into work.
RECT CentredInside(const RECT& over, LONG width, LONG height, const RECT& work) {
  // Shrinking comes first, so that the clamps below have a valid range. An owner spanning 0 to 400
  // and a width of 600 give left = -100, which becomes 0 when the work area starts at 0.
  width = std::min(width, work.right - work.left);
  height = std::min(height, work.bottom - work.top);
  LONG left = over.left + (over.right - over.left - width) / 2;
  LONG top = over.top + (over.bottom - over.top - height) / 2;
  left = std::max(work.left, std::min(left, work.right - width));
  top = std::max(work.top, std::min(top, work.bottom - height));
  return {left, top, left + width, top + height};
}

}  // namespace

Tf_Help::Tf_Help(TComponent* owner) : TForm(owner) {
  LoadFromResource("TF_HELP");
  auto* owner_form = dynamic_cast<TForm*>(owner);
  HWND over = owner_form ? owner_form->Handle() : nullptr;
  RECT owner_rect, own;
  if (!over || !GetWindowRect(over, &owner_rect) || !GetWindowRect(Handle(), &own)) return;
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof(monitor);
  if (!GetMonitorInfoW(MonitorFromWindow(over, MONITOR_DEFAULTTONEAREST), &monitor)) return;
  RECT r = CentredInside(owner_rect, own.right - own.left, own.bottom - own.top, monitor.rcWork);
  SetWindowPos(Handle(), nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
}
