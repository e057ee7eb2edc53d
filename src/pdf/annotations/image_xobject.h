// Image XObjects the system adds to documents (signature images, pages made
// from images): 8 bits per component, and for decoded rasters an RGB image
// with a grey soft mask when any pixel is not opaque.
#pragma once

#include <cstdint>
#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "src/pdf/annotations/image_input.h"

namespace kavro_desktop_lib::pdf::annotations {

// An image stream over `data` as it is (raw samples, or encoded data whose
// /Filter the caller sets) in `colour_space`.
QPDFObjectHandle image_xobject(QPDF& doc, std::string data, uint32_t width, uint32_t height, const char* colour_space);

// `img` as /DeviceRGB, its alpha as /SMask when it has transparency.
QPDFObjectHandle rgba_image_xobject(QPDF& doc, const RgbaImage& img);

}  // namespace kavro_desktop_lib::pdf::annotations
