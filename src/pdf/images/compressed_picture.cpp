/*
 * Turns decoded samples into Flate-compressed RGB and, where needed, alpha, then wraps the result
 * as PDF image objects. compress_picture passes one converted row at a time through a Deflater,
 * which appends its output to a string in the CompressedPicture. picture_xobject later moves those
 * strings into streams and names the filter, so the data is not compressed a second time here.
 */
#include "src/pdf/images/compressed_picture.h"

#include <zlib.h>

#include <new>
#include <stdexcept>
#include <vector>

#include "src/pdf/images/image_xobject.h"

namespace kavro_desktop_lib::pdf::annotations {

namespace {

using OH = QPDFObjectHandle;

// A zlib stream that appends to a string: rows go in one after another.
class Deflater {
 public:
  explicit Deflater(std::string& out) : out_(out) {
    if (deflateInit(&z_, Z_DEFAULT_COMPRESSION) != Z_OK) throw std::bad_alloc();
  }
  ~Deflater() { deflateEnd(&z_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Each add continues the same zlib stream; finish must come last, once, because the stream is
  // incomplete until deflate has written its trailer.
  void add(const unsigned char* data, size_t size) { run(data, size, Z_NO_FLUSH); }
  void finish() { run(nullptr, 0, Z_FINISH); }

 private:
  void run(const unsigned char* data, size_t size, int flush) {
    z_.next_in = const_cast<unsigned char*>(data);
    z_.avail_in = static_cast<uInt>(size);
    unsigned char chunk[64 << 10];
    int r;
    // A chunk filled to its last byte may mean more output is waiting, so deflate runs again; if
    // nothing was left, that call appends zero bytes and ends the loop. When finishing,
    // Z_STREAM_END is needed as well.
    do {
      z_.next_out = chunk;
      z_.avail_out = sizeof chunk;
      r = deflate(&z_, flush);
      if (r == Z_STREAM_ERROR) throw std::runtime_error("compressione dell'immagine fallita");
      out_.append(reinterpret_cast<const char*>(chunk), sizeof chunk - z_.avail_out);
    } while (z_.avail_out == 0 || (flush == Z_FINISH && r != Z_STREAM_END));
  }
  z_stream z_{};
  std::string& out_;
};

}  // namespace

CompressedPicture compress_picture(const RgbaImage& img) {
  const unsigned n = img.channels;
  // The loops below index by width, height and channels without further checks, so the sample
  // count must match exactly: a 2 x 3 picture of 4 channels needs 24 bytes.
  if (n < 1 || n > 4 || img.rgba.size() != size_t(img.width) * img.height * n)
    throw std::logic_error("picture samples do not match its size");
  const auto* px = reinterpret_cast<const unsigned char*>(img.rgba.data());
  const size_t pixels = size_t(img.width) * img.height;
  const bool has_alpha = n == 2 || n == 4;
  bool translucent = false;
  // Alpha is the last channel, of 2 (grey) or 4 (RGB). The scan stops at the first value below
  // 255.
  for (size_t i = 0; has_alpha && !translucent && i < pixels; ++i) translucent = px[i * n + n - 1] != 255;

  CompressedPicture out;
  out.width = img.width;
  out.height = img.height;
  std::vector<unsigned char> row(size_t(img.width) * 3);
  {
    Deflater rgb(out.rgb);
    for (uint32_t y = 0; y < img.height; ++y) {
      const unsigned char* src = px + size_t(y) * img.width * n;
      for (uint32_t x = 0; x < img.width; ++x) {
        const unsigned char* p = src + size_t(x) * n;
        unsigned char* o = &row[size_t(x) * 3];
        if (n <= 2) o[0] = o[1] = o[2] = p[0];
        else o[0] = p[0], o[1] = p[1], o[2] = p[2];
      }
      rgb.add(row.data(), row.size());
    }
    rgb.finish();
  }
  if (translucent) {
    out.alpha.emplace();
    Deflater alpha(*out.alpha);
    for (uint32_t y = 0; y < img.height; ++y) {
      const unsigned char* src = px + size_t(y) * img.width * n;
      // The RGB row buffer is reused; alpha fills only its first third.
      for (uint32_t x = 0; x < img.width; ++x) row[x] = src[size_t(x) * n + n - 1];
      alpha.add(row.data(), img.width);
    }
    alpha.finish();
  }
  return out;
}

OH picture_xobject(QPDF& doc, CompressedPicture picture) {
  auto flate = [&](std::string data, const char* colour_space) {
    OH s = image_xobject(doc, std::move(data), picture.width, picture.height, colour_space);
    s.getDict().replaceKey("/Filter", OH::newName("/FlateDecode"));
    return s;
  };
  OH mask;
  if (picture.alpha) mask = flate(std::move(*picture.alpha), "/DeviceGray");
  OH image = flate(std::move(picture.rgb), "/DeviceRGB");
  if (mask.isInitialized()) image.getDict().replaceKey("/SMask", mask);
  return image;
}

}  // namespace kavro_desktop_lib::pdf::annotations
