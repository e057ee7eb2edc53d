// The face a flattened text box is drawn with, from the record's family,
// bold and italic: the standard PDF font of Helvetica, Times or Courier in
// that weight and slant, or for the families the system carries as
// TrueType files (watermark_font.h: Arial, Georgia, Verdana, Trebuchet,
// Impact) that face, embedded. Any other family is drawn in Helvetica.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "src/pdf/annotations/flatten_record.h"

namespace kavro_desktop_lib::pdf::annotations {

// The face name as watermark_font() takes it: "Times-BoldItalic",
// "Courier-Oblique", "Arial-Bold", "Helvetica". Notes and signature
// placeholders (every type but "text") are Helvetica.
std::string flat_text_face(const FlattenAnnotation& a);

// Advance widths (thousandths of an em) of WinAnsi codes 32..255 in `face`,
// as the page measures it: an embedded face's own file, and for the
// standard faces the metric-compatible Liberation face that the page's
// font stacks resolve to. Nothing when no face file can be read.
using FaceWidths = std::array<int, 224>;
std::optional<FaceWidths> flat_face_widths(const std::string& face);

}  // namespace kavro_desktop_lib::pdf::annotations
