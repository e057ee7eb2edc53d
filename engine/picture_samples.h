// The samples of a picture as PDFium decodes it, for the pictures whose
// format (JPEG 2000, JBIG2) no decoder of ours reads: the picture alone,
// drawn on the one page of a small document, comes back as 8-bit grey or
// RGB rows (colour space and decode array applied, masks left out), and on
// request the alpha a JPEG 2000 picture carries in its own data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/bindings.h"
#include "engine/error.h"
#include "engine/picture_file.h"

namespace kavro_pdf_engine {

struct PictureSamples {
  uint32_t width = 0;
  uint32_t height = 0;
  int components = 0;                // 1 grey, 3 RGB
  std::string pixels;                // rows from the top
  std::optional<std::string> alpha;  // one byte a pixel, when the picture has its own
};

// The first image object of page 1 of `pdf`; a picture whose samples would
// pass `max_bytes` is refused before PDFium decodes it. With `alpha`, the
// picture is also rendered at its own size for the coverage its own data
// gives it (/SMaskInData).
Expected<PictureSamples, PictureError> first_picture_samples(const bindings::Pdfium& api, std::string pdf,
                                                             uint64_t max_bytes, bool alpha);

}  // namespace kavro_pdf_engine
