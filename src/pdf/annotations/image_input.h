// Images the page hands over (signatures, watermarks): a raster decoded
// from whatever format its first bytes announce (PNG, JPEG, GIF, BMP, WebP,
// ...), always as 8-bit RGBA. An animated GIF or WebP gives its first frame.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "src/util/result.h"

namespace kavro_desktop_lib::pdf::annotations {

struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::string rgba;  // rows from the top, 4 bytes a pixel
};

// Decoded rasters above this size are refused.
constexpr uint64_t kRasterDecodeLimit = 512ull << 20;

// KavroError::Pdf with the codec's text when the bytes are not an image.
Result<RgbaImage> decode_image_rgba(std::string_view bytes);

}  // namespace kavro_desktop_lib::pdf::annotations
