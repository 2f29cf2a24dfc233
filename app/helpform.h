// The read-me window: the product's read-me text in a read-only, wrapping,
// scrollable box that fills the window.
#pragma once

#include "platform/win/controls.h"

class Tf_Help : public TForm {
 public:
  explicit Tf_Help(TComponent* owner);  // owned by (and above) the setup dialog
  const char* ClassName() const override { return "Tf_Help"; }
};
