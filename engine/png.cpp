#include "engine/png.h"

#include <png.h>

#include <endian.h>

#include <cstring>

namespace kavro_pdf_engine::png {

size_t bytes_per_pixel(const uint8_t* rgba, uint32_t width, uint32_t height, size_t stride) {
  bool grey = true;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = rgba + static_cast<size_t>(y) * stride;
    // A whole row at a time, with no early exit, so that the loop is
    // vectorised (this file is built for it): each pixel read as one word,
    // R in its low byte.
    uint32_t translucent = 0, colour = 0;
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t v;
      std::memcpy(&v, row + 4 * static_cast<size_t>(x), 4);
      v = le32toh(v);
      translucent |= ~v & 0xFF000000u;
      colour |= (v ^ (v >> 8)) & 0xFFFFu;  // R = G and G = B
    }
    if (translucent) return 4;
    grey = grey && colour == 0;
  }
  return grey ? 1 : 3;
}

Expected<DecodedRgba, EncodeError> decode_rgba(const std::string& bytes, uint64_t max_pixels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (bytes.empty() || !png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
    return EncodeError{bytes.empty() ? std::string("empty PNG data") : std::string(image.message)};
  if (uint64_t(image.width) * image.height > max_pixels) {
    png_image_free(&image);
    return EncodeError{"PNG of " + std::to_string(image.width) + "x" + std::to_string(image.height) + " is too large"};
  }
  image.format = PNG_FORMAT_RGBA;
  DecodedRgba out;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    std::string why = image.message;
    png_image_free(&image);
    return EncodeError{why};
  }
  return out;
}

}  // namespace kavro_pdf_engine::png
