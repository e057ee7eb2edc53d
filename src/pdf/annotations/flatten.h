// Flattening: flatten_annotations burns the page's annotation overlay into
// the PDF as ordinary page content (paths, text, images), after removing
// the text and image pixels under "redact" boxes. No annotation objects are
// made; the page's own /Annots stay as they are.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "src/pdf/annotations/flatten_record.h"
#include "src/util/result.h"

namespace kavro_desktop_lib::pdf::annotations {

// Without `output_path` the file at `path` is rewritten in place. Nothing is
// written when `annotations` is empty; a failure leaves the target as it was.
// With `check_characters`, text with characters no face on this machine
// draws is refused before anything is written (shaped_text::check_characters)
// instead of being drawn with missing glyphs.
Status flatten_annotations(const std::string& path, const std::vector<FlattenAnnotation>& annotations,
                           const std::optional<std::string>& output_path, bool check_characters = false);

}  // namespace kavro_desktop_lib::pdf::annotations
