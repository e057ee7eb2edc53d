#include "src/pdf/annotations/signature_image.h"

#include "src/pdf/annotations/image_xobject.h"

#include <qpdf/QPDFObjectHandle.hh>

#include "src/pdf/annotations/flatten_draw.h"
#include "src/pdf/annotations/image_input.h"
#include "src/util/base64.h"

namespace kavro_desktop_lib::pdf::annotations {

namespace {

using OH = QPDFObjectHandle;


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

  OH image = rgba_image_xobject(doc, *img);
  return SignatureImage{image.getObjGen(), img->width, img->height};
}

}  // namespace kavro_desktop_lib::pdf::annotations
