// The PDFium binding: libpdfium.so is loaded at run time (never linked),
// its functions bound by name, initialised once; one process-wide instance.
#pragma once

#include <string>
#include <vector>

namespace kavro_pdf_engine::bindings {

// Folders searched first for the library. The first call wins; later calls
// change nothing.
void set_extra_search_dirs(std::vector<std::string> dirs);
std::vector<std::string> extra_search_dirs();

}  // namespace kavro_pdf_engine::bindings
