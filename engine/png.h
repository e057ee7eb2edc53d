// PNG encoding of rendered pages: 8-bit RGBA in, a complete PNG file in
// memory out, in one pass. Tuned for speed (the viewer renders every visible
// page and thumbnail): zlib level 1 with the Up filter, which keeps the large
// flat areas of rendered pages small at a fraction of the default's cost.
#pragma once

#include <cstdint>
#include <string>

#include "engine/error.h"

namespace kavro_pdf_engine::png {

struct EncodeError {
  std::string text;
};

// `rgba` holds height rows of `stride` bytes, each starting with width
// RGBA pixels.
Expected<std::string, EncodeError> encode_rgba(const uint8_t* rgba, uint32_t width, uint32_t height, size_t stride);

// A decoded picture: height rows of width * 4 bytes, R, G, B, A.
struct DecodedRgba {
  uint32_t width = 0;
  uint32_t height = 0;
  std::string pixels;
};

// Decodes a PNG of any colour type and depth to 8-bit RGBA; the error is
// libpng's text. Pictures above `max_pixels` are refused before decoding.
Expected<DecodedRgba, EncodeError> decode_rgba(const std::string& png, uint64_t max_pixels = 64000000);

}  // namespace kavro_pdf_engine::png
