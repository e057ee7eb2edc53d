// An inline picture (BI ... ID ... EI) as an image XObject: the keys and
// names its dictionary may abbreviate written out, a colour space it names
// looked up in the resources of the content that draws it, so the stream
// draws exactly what the inline picture drew when the content says Do where
// it said BI. Redaction edits a picture under a box this way, and the rest of
// the page keeps its inline pictures as they are.
#pragma once

#include <optional>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "src/pdf/content/content_stream.h"

namespace kavro_desktop_lib::pdf::annotations {

// The new (indirect) image stream of the "BI" operation `bi`; nothing when
// the operation carries no dictionary and data. `resources` (may be null)
// defines the colour space names the picture uses.
std::optional<QPDFObjectHandle> inline_image_object(QPDF& doc, const Operation& bi, QPDFObjectHandle resources);

}  // namespace kavro_desktop_lib::pdf::annotations
