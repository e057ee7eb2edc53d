// Image and form redaction: every image XObject, form XObject and inline
// image that a page draws under redaction rectangles loses its pixels there
// (image_blank.h), is descended into, or is dropped from the content.
//
// Changed images and forms are private copies made for this page (copy on
// write): the page's resources, or the copied form's, name the copy instead
// of the original, so other pages drawing the same object keep it as it was,
// and an original nothing refers to any more is not written to the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "src/pdf/annotations/content_stream.h"
#include "src/pdf/annotations/pixel_windows.h"
#include "src/util/result.h"

namespace kavro_desktop_lib::pdf::annotations {

enum class XObjectKind { Image, Form, Other };

// /Subtype /Form or /Image decides; without it /Width means an image and
// /BBox a form. Missing objects and non-streams are Other.
XObjectKind xobject_kind(QPDF& doc, QPDFObjGen id);

struct ImageRedaction {
  uint32_t changes = 0;         // images blanked or replaced, forms wiped, inline images dropped
  uint32_t inline_removed = 0;  // inline images removed from the page's own operations
  std::vector<QPDFObjGen> originals;  // images and forms the page now draws as copies
  // Pictures that could not be read and became the black placeholder, by
  // the names the page draws them with ("Fm0/Im1" for one inside a form).
  std::vector<std::string> replaced;
};

// Walk the page's decoded content `ops` (after text removal) and treat what
// it draws under `rects` (page space). The caller re-encodes `ops` when
// inline images were removed; everything else lives in its own objects.
Result<ImageRedaction> redact_images_in_rects(QPDF& doc, QPDFObjectHandle page, Operations& ops,
                                              const std::vector<Rectangle>& rects);

}  // namespace kavro_desktop_lib::pdf::annotations
