// What redaction must remove besides the page's content, so that nothing
// under a redaction area stays recoverable from the file: the annotations
// over the area (with their pop-ups and form fields), the page's thumbnail,
// the texts the structure tree keeps for cut glyphs, and the originals of images and forms that the page now draws as redacted
// copies, once no page draws them any more (a resource dictionary that
// several pages share would otherwise keep naming them).
#pragma once

#include <set>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "src/pdf/redaction/text_removal.h"

namespace kavro_desktop_lib::pdf::annotations {

// Removes from `page` every annotation whose /Rect meets one of `rects`
// (user space; touching is not enough), the pop-ups that belong to them and,
// for widgets, their form fields up to the first one that keeps other
// widgets; the objects removed become null, so no other reference (a
// structure element, a pop-up's /Parent) still reaches what they held. The
// page's /Thumb goes too: it is a picture of the unredacted page. Answers the
// number of annotations removed.
size_t remove_annotations_over(QPDF& doc, QPDFObjectHandle page, const std::vector<Rectangle>& rects);

// The structure elements of `page` whose marked content (by /MCID) holds a
// cut glyph, and the elements above them, lose /ActualText, /Alt and /E:
// those texts would still tell what the glyphs said.
void drop_structure_texts(QPDF& doc, QPDFObjectHandle page, const std::set<long long>& cut_mcids);

// For each object of `originals` (images, forms and patterns that a redacted page
// replaced by copies, property lists it replaced by inline copies) that no
// page uses any more, through its content, the forms it draws or its
// annotations' appearances, the names that still refer to it are removed
// from the resources of pages, page-tree nodes and forms, so the writer
// leaves it out. An object some page still draws stays, and so
// does every original when a content that could draw it cannot be decoded.
void drop_unused_originals(QPDF& doc, const std::set<QPDFObjGen>& originals);

}  // namespace kavro_desktop_lib::pdf::annotations
