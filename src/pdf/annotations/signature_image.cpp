#include "src/pdf/annotations/signature_image.h"

#include <qpdf/QPDFObjectHandle.hh>

#include "src/base64.h"
#include "src/pdf/annotations/flatten_draw.h"
#include "src/pdf/annotations/image_input.h"

namespace kavro_desktop_lib::pdf::annotations {

namespace {

using OH = QPDFObjectHandle;

OH image_stream(QPDF& doc, std::string data, uint32_t w, uint32_t h, const char* colour_space) {
  OH s = doc.newStream(std::move(data));
  OH d = s.getDict();
  d.replaceKey("/Type", OH::newName("/XObject"));
  d.replaceKey("/Subtype", OH::newName("/Image"));
  d.replaceKey("/Width", OH::newInteger(w));
  d.replaceKey("/Height", OH::newInteger(h));
  d.replaceKey("/ColorSpace", OH::newName(colour_space));
  d.replaceKey("/BitsPerComponent", OH::newInteger(8));
  return s;
}

}  // namespace

std::string_view signature_payload(std::string_view data) {
  if (data.substr(0, 5) == "data:") {
    size_t comma = data.find(',');
    if (comma != std::string_view::npos) {
      std::string_view rest = data.substr(comma + 1);
      return rest.substr(0, rest.find(','));
    }
  }
  return data;
}

std::optional<SignatureImage> add_signature_image(QPDF& doc, std::string_view signature_data) {
  if (signature_data.empty()) return std::nullopt;
  auto bytes = base64::decode(trim_unicode(signature_payload(signature_data)));
  if (!bytes) return std::nullopt;
  auto img = decode_image_rgba(*bytes);
  if (!img.ok() || img->width == 0 || img->height == 0) return std::nullopt;

  const size_t n = static_cast<size_t>(img->width) * img->height;
  std::string rgb(n * 3, '\0'), alpha(n, '\0');
  bool translucent = false;
  for (size_t i = 0; i < n; ++i) {
    rgb[i * 3] = img->rgba[i * 4];
    rgb[i * 3 + 1] = img->rgba[i * 4 + 1];
    rgb[i * 3 + 2] = img->rgba[i * 4 + 2];
    alpha[i] = img->rgba[i * 4 + 3];
    translucent |= static_cast<unsigned char>(alpha[i]) != 255;
  }
  OH mask;
  if (translucent) mask = image_stream(doc, std::move(alpha), img->width, img->height, "/DeviceGray");
  OH image = image_stream(doc, std::move(rgb), img->width, img->height, "/DeviceRGB");
  if (translucent) image.getDict().replaceKey("/SMask", mask);
  return SignatureImage{image.getObjGen(), img->width, img->height};
}

}  // namespace kavro_desktop_lib::pdf::annotations
