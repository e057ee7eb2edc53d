/*
 * Logging is initialised first because the later steps report through it. A resource folder that
 * cannot be resolved costs a warning and the extra PDFium search folder, and start-up then goes on
 * to the PDF argument.
 */
#include "src/setup_hook.h"

#include "engine/bindings.h"
#include "src/util/logging.h"
#include "src/util/resource_dir.h"

namespace kavro_desktop_lib {

void run_setup_hook(const std::vector<std::string>& argv, PendingFile& pending, LogStream stream) {
  logging::init(stream == LogStream::Stderr);
  logging::info("kavro_desktop_lib", "Kavro desktop starting");
  std::string why;
  if (auto dir = resource_dir(&why)) {
    logging::info("kavro::pdfium", "resource dir: {}", *dir);
    kavro_pdf_engine::bindings::set_extra_search_dirs({*dir});
  } else {
    logging::warn("kavro::pdfium", "resource dir non risolta: {}", why);
  }
  startup::adopt_startup_pdf(argv, pending);
}

}  // namespace kavro_desktop_lib
