/*
 * Builds PDF image streams of 8-bit samples: an RGBA raster is split into a colour plane and an
 * alpha plane, each goes through the general builder, and the alpha is linked as a soft mask only
 * when some pixel is not opaque.
 */
#include "src/pdf/annotations/image_xobject.h"

namespace kavro_desktop_lib::pdf::annotations {

using OH = QPDFObjectHandle;

OH image_xobject(QPDF& doc, std::string data, uint32_t w, uint32_t h, const char* colour_space) {
  OH s = doc.newStream(std::move(data));
  // A handle to the stream's own dictionary, so the keys set on d land in s.
  OH d = s.getDict();
  d.replaceKey("/Type", OH::newName("/XObject"));
  d.replaceKey("/Subtype", OH::newName("/Image"));
  d.replaceKey("/Width", OH::newInteger(w));
  d.replaceKey("/Height", OH::newInteger(h));
  d.replaceKey("/ColorSpace", OH::newName(colour_space));
  d.replaceKey("/BitsPerComponent", OH::newInteger(8));
  return s;
}

OH rgba_image_xobject(QPDF& doc, const RgbaImage& img) {
  // Widened before multiplying, as the product can pass 32 bits. img.rgba must hold 4 * n bytes;
  // the loop does not check.
  const size_t n = static_cast<size_t>(img.width) * img.height;
  std::string rgb(n * 3, '\0'), alpha(n, '\0');
  bool translucent = false;
  for (size_t i = 0; i < n; ++i) {
    rgb[i * 3] = img.rgba[i * 4];
    rgb[i * 3 + 1] = img.rgba[i * 4 + 1];
    rgb[i * 3 + 2] = img.rgba[i * 4 + 2];
    alpha[i] = img.rgba[i * 4 + 3];
    // Where char is signed, an opaque 255 would read as -1 without the cast and force a mask on
    // every image.
    translucent |= static_cast<unsigned char>(alpha[i]) != 255;
  }
  // The mask is made first, so it has the lower object number (as signature images always had).
  OH mask;
  if (translucent) mask = image_xobject(doc, std::move(alpha), img.width, img.height, "/DeviceGray");
  OH image = image_xobject(doc, std::move(rgb), img.width, img.height, "/DeviceRGB");
  if (translucent) image.getDict().replaceKey("/SMask", mask);
  return image;
}

}  // namespace kavro_desktop_lib::pdf::annotations
