// The application's entry: registers the managed state and the shell
// services, builds the application context, and runs the GTK loop with
// window "main". It returns only when the process is about to end. Started
// with --engine-helper (by the application itself) it answers PDF jobs on
// its channel instead and opens no window.
#pragma once

#include <optional>

#include "src/test_services.h"

namespace kavro_desktop_lib {

struct RunOptions {
  // The WebKitGTK test host lets a WebDriver session drive the window.
  bool automation = false;
  // The test host's local services (built with the test switch only): the
  // account, share and update services and the page's assistant go there.
  std::optional<test_services::TestServices> test_services;
};

int run(int argc, char** argv, const RunOptions& run_options = {});

}  // namespace kavro_desktop_lib
