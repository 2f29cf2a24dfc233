// The small "starting" window shown while the setup dialog is being made. It
// removes itself once the setup dialog becomes active.
#pragma once

#include "platform/win/controls.h"

class Tf_splash : public TForm {
 public:
  Tf_splash();  // restored from the program's form data; no owner
  ~Tf_splash() override;
  const char* ClassName() const override { return "Tf_splash"; }
  TNotifyEvent MethodAddress(const std::string& name) override;

  // Deactivation: the cursor goes back to normal and the window is released.
  void FormDeactivate(TComponent* sender);
};

// The splash while it exists.
extern Tf_splash* f_splash;
