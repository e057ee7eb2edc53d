#include "engine/picture_file.h"

#include <cmath>
#include <vector>

#include "engine/png.h"

namespace kavro_pdf_engine {

namespace {

using namespace pdfium_api;

// FPDF_COLORSPACE_* of FPDFImageObj_GetImageMetadata.
constexpr int kDeviceGray = 1, kDeviceRgb = 2, kIccBased = 7;

std::string filter_name(const bindings::Pdfium& api, FPDF_PAGEOBJECT image, int index) {
  const unsigned long n = api.FPDFImageObj_GetImageFilter(image, index, nullptr, 0);
  if (n == 0 || n > 64) return {};
  std::string name(n, '\0');
  api.FPDFImageObj_GetImageFilter(image, index, name.data(), n);
  while (!name.empty() && name.back() == '\0') name.pop_back();
  return name;
}

// How the image's unit square lies on the page: upright (flipped or not),
// turned a quarter (either way), or anything else.
enum class Turn { Upright, Quarter, Other };

Turn turn_of(const FS_MATRIX& m) {
  const double straight = std::fabs(m.a) + std::fabs(m.d), across = std::fabs(m.b) + std::fabs(m.c);
  if (across <= 1e-3 * straight) return Turn::Upright;
  if (straight <= 1e-3 * across) return Turn::Quarter;
  return Turn::Other;
}

// A JPEG that shows on the page as its bytes do.
bool stored_jpeg_shows_as_is(const bindings::Pdfium& api, const Page& page, FPDF_PAGEOBJECT image,
                             const FS_MATRIX& m) {
  if (api.FPDFImageObj_GetImageFilterCount(image) != 1 || filter_name(api, image, 0) != "DCTDecode") return false;
  if (turn_of(m) != Turn::Upright || m.a <= 0 || m.d <= 0) return false;
  if (api.FPDFPageObj_HasTransparency(image)) return false;
  FPDF_IMAGEOBJ_METADATA meta{};
  if (!api.FPDFImageObj_GetImageMetadata(image, page.get(), &meta)) return false;
  const bool grey_or_rgb = meta.colorspace == kDeviceGray || meta.colorspace == kDeviceRgb ||
                           (meta.colorspace == kIccBased && (meta.bits_per_pixel == 8 || meta.bits_per_pixel == 24));
  return grey_or_rgb && meta.bits_per_pixel != 32;
}

// Sets the object's matrix back when it goes.
class MatrixRestore {
 public:
  MatrixRestore(const bindings::Pdfium& api, FPDF_PAGEOBJECT object, const FS_MATRIX& m)
      : api_(api), object_(object), m_(m) {}
  ~MatrixRestore() { api_.FPDFPageObj_SetMatrix(object_, &m_); }
  MatrixRestore(const MatrixRestore&) = delete;
  MatrixRestore& operator=(const MatrixRestore&) = delete;

 private:
  const bindings::Pdfium& api_;
  FPDF_PAGEOBJECT object_;
  FS_MATRIX m_;
};

// True when the image shows with parts of it see-through: a soft mask
// PDFium applies (FPDFPageObj_HasTransparency does not see an image's own
// /SMask). The image is rendered small, its mask with it, and a pixel
// that is not opaque tells.
bool shows_masked(const bindings::Pdfium& api, const Document& doc, const Page& page, FPDF_PAGEOBJECT image,
                  const FS_MATRIX& m, unsigned w, unsigned h) {
  constexpr double kProbeSide = 96;
  const double scale = std::min(1.0, kProbeSide / double(std::max(w, h)));
  FPDF_BITMAP raw = nullptr;
  {
    MatrixRestore restore(api, image, m);
    const FS_MATRIX probe{float(std::max(1.0, std::round(w * scale))), 0, 0, float(std::max(1.0, std::round(h * scale))), 0, 0};
    if (api.FPDFPageObj_SetMatrix(image, &probe)) raw = api.FPDFImageObj_GetRenderedBitmap(doc.get(), page.get(), image);
  }
  if (!raw) return false;
  auto bitmap = Bitmap::adopt(api, raw);
  if (bitmap.format() != FPDFBitmap_BGRA || !bitmap.buffer()) return false;
  for (int y = 0; y < bitmap.height(); ++y) {
    const uint8_t* row = bitmap.buffer() + size_t(y) * size_t(bitmap.stride());
    for (int x = 0; x < bitmap.width(); ++x)
      if (row[4 * x + 3] < 255) return true;
  }
  return false;
}

}  // namespace

Expected<PictureFile, PictureError> picture_file(const bindings::Pdfium& api, const Document& doc, const Page& page,
                                                 FPDF_PAGEOBJECT image, uint64_t max_pixels,
                                                 uint64_t max_decode_pixels) {
  unsigned w = 0, h = 0;
  if (!api.FPDFImageObj_GetImagePixelSize(image, &w, &h) || w == 0 || h == 0)
    return PictureError{"dimensioni dell'immagine non leggibili"};
  FS_MATRIX m{1, 0, 0, 1, 0, 0};
  if (!api.FPDFPageObj_GetMatrix(image, &m)) return PictureError{"posizione dell'immagine non leggibile"};
  const uint64_t stored = uint64_t(w) * h;
  // A JPEG with a soft mask shows as the mask cuts it: rendered, as a PNG.
  if (stored_jpeg_shows_as_is(api, page, image, m) &&
      (stored > max_decode_pixels || !shows_masked(api, doc, page, image, m, w, h))) {
    const unsigned long n = api.FPDFImageObj_GetImageDataRaw(image, nullptr, 0);
    std::string bytes(n, '\0');
    if (n > 2 && api.FPDFImageObj_GetImageDataRaw(image, bytes.data(), n) == n && uint8_t(bytes[0]) == 0xFF &&
        uint8_t(bytes[1]) == 0xD8)
      return PictureFile{std::move(bytes), true, w, h};
  }
  if (stored > max_decode_pixels)
    return PictureError{"immagine di " + std::to_string(w) + " x " + std::to_string(h) +
                        " pixel oltre il limite di memoria del convertitore"};
  // PDFium renders an image object at the size its matrix gives in points:
  // a matrix of its own pixel size renders its own pixels.
  const double scale = stored > max_pixels ? std::sqrt(double(max_pixels) / double(stored)) : 1.0;
  const int rw = std::max(1, int(std::floor(w * scale))), rh = std::max(1, int(std::floor(h * scale)));
  FPDF_BITMAP raw = nullptr;
  {
    MatrixRestore restore(api, image, m);
    const FS_MATRIX native{float(rw), 0, 0, float(rh), 0, 0};
    if (api.FPDFPageObj_SetMatrix(image, &native)) raw = api.FPDFImageObj_GetRenderedBitmap(doc.get(), page.get(), image);
  }
  if (!raw) return PictureError{"PDFium non riesce a decodificare l'immagine"};
  auto bitmap = Bitmap::adopt(api, raw);
  const int bw = bitmap.width(), bh = bitmap.height(), stride = bitmap.stride(), format = bitmap.format();
  const uint8_t* src = bitmap.buffer();
  if (!src || bw <= 0 || bh <= 0) return PictureError{"PDFium non riesce a decodificare l'immagine"};
  const int bpp = format == FPDFBitmap_Gray ? 1 : format == FPDFBitmap_BGR ? 3 : 4;
  // The image as the page shows it: its rows top down, flipped or turned
  // as its matrix places it.
  const Turn turn = turn_of(m);
  const bool quarter = turn == Turn::Quarter;
  const uint32_t ow = uint32_t(quarter ? bh : bw), oh = uint32_t(quarter ? bw : bh);
  std::string rgba(size_t(ow) * oh * 4, '\0');
  for (uint32_t y = 0; y < oh; ++y) {
    uint8_t* out = reinterpret_cast<uint8_t*>(rgba.data()) + size_t(y) * ow * 4;
    for (uint32_t x = 0; x < ow; ++x, out += 4) {
      // The source pixel (column sx, row sy counted from the image's top).
      uint32_t sx = x, sy = y;
      if (turn == Turn::Upright) {
        if (m.a < 0) sx = ow - 1 - x;
        if (m.d < 0) sy = oh - 1 - y;
      } else if (quarter) {
        // Page x runs along the image's rows (c), page y along its columns (b).
        sy = m.c > 0 ? uint32_t(bh) - 1 - x : x;
        sx = m.b > 0 ? uint32_t(bw) - 1 - y : y;
      }
      const uint8_t* p = src + size_t(sy) * size_t(stride) + size_t(sx) * size_t(bpp);
      if (bpp == 1) {
        out[0] = out[1] = out[2] = p[0];
        out[3] = 255;
      } else {
        out[0] = p[2];
        out[1] = p[1];
        out[2] = p[0];
        out[3] = format == FPDFBitmap_BGRA ? p[3] : 255;
      }
    }
  }
  auto png = png::encode_rgba_file(reinterpret_cast<const uint8_t*>(rgba.data()), ow, oh, size_t(ow) * 4);
  if (!png.ok()) return PictureError{png.error().text};
  return PictureFile{std::move(png).value(), false, ow, oh};
}

}  // namespace kavro_pdf_engine
