// Image XObjects the system adds to documents (signature images, pages made
// from images): 8 bits per component. Decoded rasters come through
// compressed_picture.h.
#pragma once

#include <cstdint>
#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace kavro_desktop_lib::pdf::annotations {

// An image stream over `data` as it is (raw samples, or encoded data whose
// /Filter the caller sets) in `colour_space`.
QPDFObjectHandle image_xobject(QPDF& doc, std::string data, uint32_t width, uint32_t height, const char* colour_space);

}  // namespace kavro_desktop_lib::pdf::annotations
