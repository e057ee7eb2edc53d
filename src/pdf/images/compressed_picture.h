// A decoded picture held compressed, as the image data of a PDF: made as
// soon as the picture is decoded, so that a job of many pictures (or one
// large one on its way into a document) holds one picture's pixels at most,
// and only while it is compressed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "src/pdf/images/image_input.h"

namespace kavro_desktop_lib::pdf::annotations {

struct CompressedPicture {
  uint32_t width = 0, height = 0;
  std::string rgb;                   // 8-bit RGB samples, Flate-compressed
  std::optional<std::string> alpha;  // 8-bit alpha, Flate-compressed; none when every pixel is opaque
};

// `img` compressed a few rows at a time (grey samples become RGB): no
// second copy of its pixels is made.
CompressedPicture compress_picture(const RgbaImage& img);

// `picture` as a /DeviceRGB image XObject, its alpha as a /DeviceGray
// /SMask (made first, so it has the lower object number).
QPDFObjectHandle picture_xobject(QPDF& doc, CompressedPicture picture);

}  // namespace kavro_desktop_lib::pdf::annotations
