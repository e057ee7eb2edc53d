// The system services commands reach through the command surface: printers,
// the print dialog and the opener. Each transport supplies its own set (the
// window the real ones, tests fakes where no such service may run).
#pragma once

#include "src/opener.h"
#include "src/print_dialog.h"
#include "src/printers.h"

namespace kavro_desktop_lib {

struct SystemServices {
  Printers& printers;
  PrintDialog& print_dialog;
  Opener& opener;
};

// The set of a process that does PDF work only (an engine helper): no
// scheduler to reach, no dialog to show, nothing to open.
SystemServices& no_system_services();

}  // namespace kavro_desktop_lib
