// What runs once when the application starts its loop.
//
// What runs once when the application starts its loop, whatever hosts it
// (the window or kavro-invoke): logging, the PDFium search folder and the
// PDF named on the command line.
#pragma once

#include <string>
#include <vector>

#include "src/startup.h"

namespace kavro_desktop_lib {

enum class LogStream { Stdout, Stderr };

void run_setup_hook(const std::vector<std::string>& argv, PendingFile& pending, LogStream stream = LogStream::Stdout);

}  // namespace kavro_desktop_lib
