// The read-me window: the product's read-me text in a read-only, wrapping,
// scrollable box that fills the window. It opens at the size the system
// chooses, centred over the window that owns it and inside the work area of
// that window's monitor.
#pragma once

#include "platform/win/controls.h"

class Tf_Help : public TForm {
 public:
  explicit Tf_Help(TComponent* owner);  // owned by (and above) the setup dialog
  const char* ClassName() const override { return "Tf_Help"; }
};
