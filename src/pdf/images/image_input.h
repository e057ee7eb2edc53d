// Rasters decoded from whatever format their first bytes announce (PNG,
// JPEG, GIF, BMP, WebP, ...), as 8-bit samples. An animated GIF or WebP
// gives its first frame. Pictures from outside come here only through the
// guarded decoder (src/pdf/images/outside_pictures.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "src/util/result.h"

namespace kavro_desktop_lib::pdf::annotations {

struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  // Samples a pixel: 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA.
  uint8_t channels = 4;
  std::string rgba;  // rows from the top, `channels` bytes a pixel
};

// Decoded rasters above this size are refused.
constexpr uint64_t kRasterDecodeLimit = 512ull << 20;

// KavroError::Pdf with the codec's text when the bytes are not an image.
// Pictures decoded by stb_image keep the channels the file has (a grey
// picture costs a quarter of its RGBA form); WebP gives RGBA.
Result<RgbaImage> decode_image_rgba(std::string_view bytes);

}  // namespace kavro_desktop_lib::pdf::annotations
