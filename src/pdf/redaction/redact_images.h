// Image and form redaction: every image XObject, form XObject and inline
// image that a page draws under redaction rectangles loses the pixels whose
// footprint meets them (image_blank.h) or is descended into; an inline
// picture becomes a blanked image object drawn in its place.
//
// Changed images and forms are copies made for one drawing (copy on write):
// a name drawn once is made to name the copy, a drawing of a name drawn
// several times gets a new name of its own, so other drawings, on this page
// or others, keep the original as it was, and an original nothing refers to
// any more is not written to the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "src/pdf/content/content_stream.h"
#include "src/pdf/redaction/pixel_windows.h"
#include "src/util/result.h"

namespace kavro_desktop_lib::pdf::annotations {

enum class XObjectKind { Image, Form, Other };

// /Subtype /Form or /Image decides; without it /Width means an image and
// /BBox a form. Missing objects and non-streams are Other.
XObjectKind xobject_kind(QPDF& doc, QPDFObjGen id);

struct ImageRedaction {
  uint32_t changes = 0;          // pictures blanked or replaced, forms wiped
  bool content_changed = false;  // the page's own operations were rewritten (new names, inline pictures)
  std::vector<QPDFObjGen> originals;  // images and forms the page now draws as copies
  // Pictures that could not be read and became the black placeholder, by
  // the names the page draws them with ("Fm0/Im1" for one inside a form).
  std::vector<std::string> replaced;
};

// Walk the page's decoded content `ops` (after text removal) and treat what
// it draws under `rects` (page space). The caller re-encodes `ops` when
// `content_changed`; everything else lives in its own objects.
Result<ImageRedaction> redact_images_in_rects(QPDF& doc, QPDFObjectHandle page, Operations& ops,
                                              const std::vector<Rectangle>& rects);

}  // namespace kavro_desktop_lib::pdf::annotations
