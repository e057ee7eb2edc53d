// JPEG decode/encode through libjpeg-turbo, for blanking the pixels of
// DCT-encoded images. Samples keep the model the file stores: grey, RGB, or
// CMYK (YCCK comes out as its CMYK samples), never converted, so an image
// written back shows the same colours through its /ColorSpace and /Decode
// as before, whichever way a reader turns CMYK into screen colours.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/pdf/images/sample_window.h"

namespace kavro_desktop_lib::pdf::annotations {

struct RasterImage {
  uint32_t width = 0;
  uint32_t height = 0;
  int components = 0;   // 1 (grey), 3 (RGB) or 4 (CMYK)
  std::string pixels;   // rows from the top, width × components bytes each
  // The file carried Adobe's APP14 marker; written back the same way, since
  // readers differ in what they make of CMYK samples under it.
  bool adobe_marker = false;
};

// Decoded samples larger than this are refused (bounds memory on hostile files).
constexpr uint64_t kJpegDecodeLimit = 512ull << 20;

// nullopt + *error on a damaged or oversized JPEG.
std::optional<RasterImage> decode_jpeg(std::string_view bytes, std::string* error);
// What embedding a JPEG as it is needs to know of it.
struct JpegInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  int components = 0;      // 1 (grey), 3 (YCbCr/RGB) or 4 (CMYK/YCCK)
  bool adobe_inverted = false;  // CMYK written inverted (Adobe APP14 marker)
  int orientation = 1;     // EXIF orientation 1..8 (1 when absent or unreadable)
};
// Reads the header and decodes the whole entropy-coded data at 1/8 scale, so
// a truncated or damaged file is caught cheaply; libjpeg's corrupt-data
// warnings count as damage. nullopt + *error otherwise.
std::optional<JpegInfo> inspect_jpeg(std::string_view bytes, std::string* error);
// True when the bytes begin with a JPEG start-of-image marker.
bool looks_like_jpeg(std::string_view bytes);

// Baseline JPEG at the given quality; nullopt + *error on failure.
std::optional<std::string> encode_jpeg(const RasterImage& img, int quality, std::string* error);

// `original` with only the DCT blocks that hold a sample of `windows` coded
// again, from `blanked` (its decoded samples with the windows cleared) under
// the original's own quantisation and sampling. Every other block keeps its
// coefficients, so what lies away from the windows decodes exactly as before
// instead of losing a generation. nullopt + *error when libjpeg cannot code
// the data again in its own layout: then `blanked` is left whole when the
// layout was refused from the header; past that its samples are given up
// (a large scan is held once, beside the coefficients).
std::optional<std::string> recode_jpeg_blocks(std::string_view original, RasterImage& blanked,
                                              const std::vector<SampleWindow>& windows, std::string* error);

}  // namespace kavro_desktop_lib::pdf::annotations
