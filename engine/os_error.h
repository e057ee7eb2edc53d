// The display text of an OS error, as an Italian system gives it where a
// command meets it: "Permesso negato (os error 13)".
#pragma once

#include <string>

namespace kavro_pdf_engine {

std::string os_error_text(int err);

}  // namespace kavro_pdf_engine
