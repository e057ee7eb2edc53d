// Pictures in formats no decoder of ours reads (JPEG 2000, JBIG2) decoded by
// the engine: the picture alone goes, as a one-page document, to an engine
// helper of the shared pool (to PDFium in this process when no pool is
// installed) and comes back as 8-bit grey or RGB samples.
#pragma once

#include <optional>

#include <qpdf/QPDFObjectHandle.hh>

#include "engine/picture_samples.h"

namespace kavro_desktop_lib::pdf::annotations {

// The samples of the image stream `image` (its own filters, decode
// parameters and globals; its masks left out); nothing when the engine
// cannot read it or the samples pass the image decoding bound.
std::optional<kavro_pdf_engine::PictureSamples> decode_with_engine(QPDFObjectHandle image);

}  // namespace kavro_desktop_lib::pdf::annotations
