// The pictures an image file holds, for images_to_pdf: one for most formats,
// one per frame (image file directory) for a TIFF. The format is told by the
// file's leading bytes and each is read by a maintained decoder: TIFF by
// libtiff, OpenEXR by the OpenEXR library, QOI by its reference decoder,
// Windows icons by gdk-pixbuf's icon loader, and the others (PNG, GIF, BMP,
// WebP, Radiance HDR, ...) by decode_image_rgba. High dynamic range pictures
// are brought to 8 bits as stb_image does (clamped, gamma 2.2).
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "src/pdf/images/image_input.h"
#include "src/util/result.h"

namespace kavro_desktop_lib::pdf::convert {

// Hands each picture of the file, in file order, to `take` as 8-bit
// samples; the first error (of the decoder or of `take`) ends the reading.
// A picture is measured before it is decoded: one of more than `max_pixels`
// pixels is refused with "immagine troppo grande (WxH pixel)". Other
// failures carry the decoder's text. The first `skip` pictures are passed
// over undecoded (a file with no more pictures than that takes none), so
// the pictures of one file can be read one job at a time.
Status for_each_image_frame(std::string_view bytes, uint64_t max_pixels,
                            const std::function<Status(annotations::RgbaImage&&)>& take, uint32_t skip = 0);

}  // namespace kavro_desktop_lib::pdf::convert
