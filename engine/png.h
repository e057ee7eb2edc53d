// PNG encoding of rendered pages: 8-bit RGBA in, a complete PNG file in
// memory out, in one pass, deflated by libdeflate (by zlib, row by row, for
// the largest pictures). Two forms (and the first in the smallest colour
// type, for pictures decoded again): the viewer's renders (every visible
// page and thumbnail, sent inline to the page) use level kViewLevel with the
// Up filter, which keeps the large flat areas of rendered pages small at a
// fraction of the default's cost; pages exported as files are written
// smaller, at kFileLevel.
#pragma once

#include <cstdint>
#include <string>

#include "engine/error.h"

namespace kavro_pdf_engine::png {

struct EncodeError {
  std::string text;
};

inline constexpr int kViewLevel = 1;

// `rgba` holds height rows of `stride` bytes, each starting with width
// RGBA pixels.
Expected<std::string, EncodeError> encode_rgba(const uint8_t* rgba, uint32_t width, uint32_t height, size_t stride);

// Bytes per pixel of the smallest colour type that keeps every pixel: grey
// (1) when all are opaque with R = G = B, as text pages are; RGB (3) when
// all are opaque; RGBA (4) otherwise.
size_t bytes_per_pixel(const uint8_t* rgba, uint32_t width, uint32_t height, size_t stride);

// The same encoding in that smallest colour type: for pictures read back as
// RGBA (decode_rgba gives the very same pixels), where a grey text page
// leaves deflate a quarter of the bytes.
Expected<std::string, EncodeError> encode_rgba_compact(const uint8_t* rgba, uint32_t width, uint32_t height,
                                                       size_t stride);

// The form for a page image the user keeps: RGB when every pixel is opaque
// (a rendered page always is), grey when moreover R = G = B everywhere (a
// page of black text), RGBA otherwise; colour rows with the filter that
// leaves the smallest sum of residues, grey rows with Up; deflated by
// libdeflate at kFileLevel.
inline constexpr int kFileLevel = 6;
Expected<std::string, EncodeError> encode_rgba_file(const uint8_t* rgba, uint32_t width, uint32_t height,
                                                    size_t stride);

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
