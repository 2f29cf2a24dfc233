#include "app/helpform.h"

Tf_Help::Tf_Help(TComponent* owner) : TForm(owner) { LoadFromResource("TF_HELP"); }
