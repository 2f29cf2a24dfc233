// The read-me window: the product's read-me text in a read-only, wrapping,
// scrollable box that fills the window. It opens where the system places a
// new window and at the size it chooses (its form's poDefault); where the
// system would stack it exactly over another read-me window still open, as
// Wine does, it takes the next place of a cascade, as Windows gives it.
#pragma once

#include "platform/win/controls.h"

class Tf_Help : public TForm {
 public:
  explicit Tf_Help(TComponent* owner);  // owned by (and above) the setup dialog
  const char* ClassName() const override { return "Tf_Help"; }
};
