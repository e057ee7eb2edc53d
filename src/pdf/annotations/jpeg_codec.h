// JPEG decode/encode through libjpeg-turbo, for blanking the pixels of
// DCT-encoded images. Colour JPEGs (CMYK and YCCK included) come out as
// 8-bit RGB, grey ones as 8-bit grey.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavro_desktop_lib::pdf::annotations {

struct RasterImage {
  uint32_t width = 0;
  uint32_t height = 0;
  int components = 0;   // 1 (grey) or 3 (RGB)
  std::string pixels;   // rows from the top, width × components bytes each
};

// Decoded samples larger than this are refused (bounds memory on hostile files).
constexpr uint64_t kJpegDecodeLimit = 512ull << 20;

// nullopt + *error on a damaged or oversized JPEG.
std::optional<RasterImage> decode_jpeg(std::string_view bytes, std::string* error);
// Baseline JPEG at the given quality; nullopt + *error on failure.
std::optional<std::string> encode_jpeg(const RasterImage& img, int quality, std::string* error);

}  // namespace kavro_desktop_lib::pdf::annotations
