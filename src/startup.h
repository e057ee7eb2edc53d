// Start-up state and the hand-over of PDFs named on a command line: the
// pending file of the first launch and what a second launch sends the page.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "src/util/app_handle.h"

namespace kavro_desktop_lib {

// The canonical path of the PDF named at start, taken once by the page.
class PendingFile {
 public:
  void store(std::string path);
  std::optional<std::string> take();

 private:
  std::mutex mutex_;
  std::optional<std::string> path_;
};

namespace startup {

// The first argument after argv[0] that ends (in lower case) with ".pdf" and
// does not begin with "-".
std::optional<std::string> first_pdf_argument(const std::vector<std::string>& argv, bool skip_program);

// The canonical path of the first PDF argument when it passes the read
// check, else nullopt (the setup hook logs a refusal).
std::optional<std::string> startup_pdf(const std::vector<std::string>& argv);

// Setup-hook step: check the first PDF argument and make it the pending file.
void adopt_startup_pdf(const std::vector<std::string>& argv, PendingFile& pending);

// Second-instance handler: "deep-link" for the first kavro:// argument, then
// "open-file" for the first PDF argument that passes the read check, then focus.
void handle_second_instance(const std::vector<std::string>& argv, AppHandle& app);

}  // namespace startup
}  // namespace kavro_desktop_lib
