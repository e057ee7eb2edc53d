// The system services commands reach through the command surface: printers,
// the print dialog and the opener. Each transport supplies its own set (the
// window the real ones, tests fakes where no such service may run).
#pragma once

#include "src/platform/opener.h"
#include "src/platform/print_dialog.h"
#include "src/platform/printers.h"

namespace kavro_desktop_lib::platform {

struct SystemServices {
  Printers& printers;
  PrintDialog& print_dialog;
  Opener& opener;
};

}  // namespace kavro_desktop_lib::platform
