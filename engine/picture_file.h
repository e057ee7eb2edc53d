// The picture file of an image object, for exports that show a page's
// pictures in another format (the Word export): the image's own pixels,
// never a render at the page's resolution. A JPEG drawn upright with no
// filter after DCT and nothing that changes how it shows (a mask, its own
// soft mask included, a decode array PDFium would apply, colours other
// than grey or RGB) is its stored bytes as they stand; any other image is rendered by PDFium at its own
// pixel size (masks, colour spaces and flips applied), as a PNG, scaled
// down only where that passes the pixel bound the caller gives.
#pragma once

#include <cstdint>
#include <string>

#include "engine/bindings.h"
#include "engine/error.h"
#include "engine/handles.h"

namespace kavro_pdf_engine {

struct PictureFile {
  std::string bytes;
  bool jpeg = false;       // JPEG bytes; otherwise PNG
  uint32_t width = 0;      // the pixels written
  uint32_t height = 0;
};

struct PictureError {
  std::string text;
};

// The picture of `image` (an image object of `page`, possibly inside a
// form) with at most `max_pixels` pixels decoded or written; images whose
// stored pixels pass `max_decode_pixels` are refused (PDFium decodes an
// image whole before it scales it). Call under the PDFium lock. The
// object's matrix is changed while it renders and set back after.
Expected<PictureFile, PictureError> picture_file(const bindings::Pdfium& api, const Document& doc, const Page& page,
                                                 pdfium_api::FPDF_PAGEOBJECT image, uint64_t max_pixels,
                                                 uint64_t max_decode_pixels);

}  // namespace kavro_pdf_engine
