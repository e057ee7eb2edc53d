// Destroying the pixels of one image XObject under redaction rectangles.
// The lossless filters of its chain (Flate, LZW, ASCIIHex, ASCII85,
// RunLength, with their predictors) are undone; samples are then zeroed in
// place, JPEG data (DCT, alone or under those filters) is decoded, blanked
// and re-encoded, and CCITT fax data is decoded to 1-bit samples and blanked
// as samples are; JPEG 2000 and JBIG2 pictures are decoded by the engine
// (engine_picture.h) and written back as Flate samples. Only the pixels
// whose footprint meets a rectangle change (pixel_windows.h). An image that
// cannot be read (damaged data, no usable size or layout) becomes a
// one-pixel black placeholder, so no pixel under a rectangle ever survives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "src/pdf/redaction/pixel_windows.h"
#include "src/util/result.h"

namespace kavro_desktop_lib::pdf::annotations {

enum class BlankOutcome { Untouched, Blanked, Replaced };

struct BlankedJpeg {
  std::string data;
  uint32_t width = 0;
  uint32_t height = 0;
  int components = 0;  // 1 grey, 3 RGB, 4 CMYK: as the JPEG stored them
};

// Blank the image `id` where the rectangles cover its placement; Replaced
// means it became the placeholder, and draws nothing of itself. `mask_depth`
// is 0 from the content walk; soft masks and stencil masks are blanked one
// level down (or dropped when they cannot be).
BlankOutcome blank_image_xobject(QPDF& doc, QPDFObjGen id, const Placement& m,
                                 const std::vector<Rectangle>& rects, uint8_t mask_depth);

// The JPEG with the blocks under the windows coded again (or, when its
// layout cannot be carried over, all of it at quality 90), nothing when no
// window falls on it, or the codec's error.
Result<std::optional<BlankedJpeg>> blank_jpeg(std::string_view jpeg, const Placement& m,
                                              const std::vector<Rectangle>& rects);

// Zero the windows of an image stream of samples (unfiltered or under
// lossless filters only) in place.
BlankOutcome blank_raw(QPDFObjectHandle stream, uint32_t width, uint32_t height, const Placement& m,
                       const std::vector<Rectangle>& rects);

// Turn the stream into one black DeviceGray pixel (all other entries dropped).
void replace_with_placeholder(QPDFObjectHandle stream);

// Store `data` as the stream's content: zlib level 9 when that saves more
// than 19 bytes, else unfiltered. Any /DecodeParms is dropped.
void store_compressed(QPDFObjectHandle stream, const std::string& data);

}  // namespace kavro_desktop_lib::pdf::annotations
