/*
 * Restores the starting window from form data and ends it on deactivation.
 */
#include "app/fsplash.h"

Tf_splash* f_splash = nullptr;

Tf_splash::Tf_splash() : TForm(nullptr) { LoadFromResource("TF_SPLASH"); }

Tf_splash::~Tf_splash() {
  // Cleared only when it names this window, so it never dangles.
  if (f_splash == this) f_splash = nullptr;
}

TNotifyEvent Tf_splash::MethodAddress(const std::string& name) {
  if (name == "FormDeactivate") return [this](TComponent* sender) { FormDeactivate(sender); };
  return TForm::MethodAddress(name);
}

void Tf_splash::FormDeactivate(TComponent*) {
  Screen.SetCursor(TCursor::Default);
  Release();
}
