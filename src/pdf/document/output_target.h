// The output checks the conversions share, made before any work: an output
// that names the input itself (the same path, or another name of the same
// file) is refused, since writing it would replace the document being read;
// so is one that is an existing folder, which no rename can replace.
#pragma once

#include <string>

#include "src/util/result.h"

namespace kavro_desktop_lib::pdf::convert {

// KavroError::Pdf "Il file di destinazione coincide con il file di origine"
// when `output` is `input`; both are canonical paths.
Status refuse_output_is_input(const std::string& input, const std::string& output);

// KavroError::Pdf "Path non valido: è una cartella, non un file" when
// `output` is an existing folder (links followed).
Status refuse_folder_output(const std::string& output);

}  // namespace kavro_desktop_lib::pdf::convert
