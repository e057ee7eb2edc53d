// Joining PDF files into the first of them: the other files' pages are
// appended to the first document, which keeps everything of its own (its
// outline, information, metadata, attachments, page labels, form and
// encryption); the form fields of the other files join its form, renamed
// where a name is taken already (readers take two fields of one name for
// one field, and a value typed into one would show in the other).
#pragma once

#include <string>
#include <vector>

#include "src/util/result.h"

namespace kavro_desktop_lib::pdf::merge {

// The documents `inputs` (checked, canonical; at least one) joined as above
// and written over `output`, which may be one of them. A signature value
// would no longer match the new file: none is kept. Nothing when the object
// model cannot read an input (the caller then joins the pages alone);
// otherwise qpdf's or the system's error.
Result<bool> merge_into_first(const std::vector<std::string>& inputs, const std::string& output);

}  // namespace kavro_desktop_lib::pdf::merge
