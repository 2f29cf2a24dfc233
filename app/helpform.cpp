#include "app/helpform.h"

namespace {

// Whether another read-me window of owner, still open, has its top left
// corner at at.
bool OpenAt(TComponent* owner, const Tf_Help* self, POINT at) {
  for (size_t i = 0; i < owner->ComponentCount(); ++i) {
    auto* other = dynamic_cast<Tf_Help*>(owner->Component(i));
    RECT r;
    if (other && other != self && IsWindowVisible(other->Handle()) && GetWindowRect(other->Handle(), &r) &&
        r.left == at.x && r.top == at.y)
      return true;
  }
  return false;
}

}  // namespace

Tf_Help::Tf_Help(TComponent* owner) : TForm(owner) {
  LoadFromResource("TF_HELP");
  RECT own;
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof(monitor);
  if (!owner || !GetWindowRect(Handle(), &own) ||
      !GetMonitorInfoW(MonitorFromWindow(Handle(), MONITOR_DEFAULTTONEAREST), &monitor))
    return;
  // A system that puts every new window in the same place (Wine) would
  // stack this one exactly over an open one: it takes the next place of a
  // cascade instead, a caption lower and as much to the right, starting
  // over at the work area's corner where it would run past it.
  const LONG step = GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYSIZEFRAME);
  const RECT& work = monitor.rcWork;
  POINT at = {own.left, own.top};
  for (size_t tries = 0; tries <= owner->ComponentCount() && OpenAt(owner, this, at); ++tries) {
    at = {at.x + step, at.y + step};
    if (at.x + (own.right - own.left) > work.right || at.y + (own.bottom - own.top) > work.bottom)
      at = {work.left, work.top};
  }
  if (at.x != own.left || at.y != own.top)
    SetWindowPos(Handle(), nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}
