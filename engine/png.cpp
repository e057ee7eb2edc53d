#include "engine/png.h"

#include <png.h>
#include <zlib.h>

#include <endian.h>

#include <csetjmp>
#include <cstring>
#include <vector>

namespace kavro_pdf_engine::png {

namespace {

struct Sink {
  std::string* out;
  std::string error;
};

void write_data(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
  sink->out->append(reinterpret_cast<const char*>(data), length);
}

void flush_data(png_structp) {}

void on_error(png_structp png, png_const_charp message) {
  auto* sink = static_cast<Sink*>(png_get_error_ptr(png));
  sink->error = message ? message : "PNG encoder error";
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// The pixels written: rows of `stride` bytes in `color_type`; `filler` when
// each pixel carries a fourth byte that the file does not keep (opaque RGBA
// written as RGB).
struct Rows {
  const uint8_t* pixels;
  size_t stride;
  int color_type;
  bool filler = false;
};

Expected<std::string, EncodeError> encode_rows(const Rows& in, uint32_t width, uint32_t height) {
  std::string out;
  // Rendered pages are mostly flat; start with a fraction of the raw size.
  out.reserve(static_cast<size_t>(width) * height / 4 + 1024);
  Sink sink{&out, {}};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_error, on_warning);
  if (!png) return EncodeError{"cannot create the PNG encoder"};
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return EncodeError{"cannot create the PNG encoder"};
  }
  std::vector<png_bytep> rows(height);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return EncodeError{sink.error.empty() ? "PNG encoding failed" : sink.error};
  }
  png_set_write_fn(png, &sink, write_data, flush_data);
  png_set_IHDR(png, info, width, height, 8, in.color_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_set_compression_buffer_size(png, 1 << 17);
  for (uint32_t y = 0; y < height; ++y) rows[y] = const_cast<png_bytep>(in.pixels + static_cast<size_t>(y) * in.stride);
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, in.filler ? PNG_TRANSFORM_STRIP_FILLER_AFTER : PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace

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

Expected<std::string, EncodeError> encode_rgba(const uint8_t* rgba, uint32_t width, uint32_t height, size_t stride) {
  return encode_rows(Rows{rgba, stride, PNG_COLOR_TYPE_RGB_ALPHA}, width, height);
}

Expected<std::string, EncodeError> encode_rgba_compact(const uint8_t* rgba, uint32_t width, uint32_t height,
                                                       size_t stride) {
  const size_t bpp = bytes_per_pixel(rgba, width, height, stride);
  if (bpp == 4) return encode_rgba(rgba, width, height, stride);
  if (bpp == 3) return encode_rows(Rows{rgba, stride, PNG_COLOR_TYPE_RGB, true}, width, height);
  std::string grey(static_cast<size_t>(width) * height, '\0');
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* p = rgba + static_cast<size_t>(y) * stride;
    for (uint32_t x = 0; x < width; ++x) grey[static_cast<size_t>(y) * width + x] = static_cast<char>(p[4 * x]);
  }
  return encode_rows(Rows{reinterpret_cast<const uint8_t*>(grey.data()), width, PNG_COLOR_TYPE_GRAY}, width, height);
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
