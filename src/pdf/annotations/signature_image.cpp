/*
 * Turns the signature text sent by the page into an image object of the document: the Base64 part
 * is cut out, decoded and read as a picture, and the document is touched only once all of that has
 * succeeded.
 */
#include "src/pdf/annotations/signature_image.h"

#include "src/pdf/images/compressed_picture.h"

#include <qpdf/QPDFObjectHandle.hh>

#include "src/pdf/annotations/flatten_draw.h"
#include "src/pdf/images/outside_pictures.h"
#include "src/util/base64.h"

namespace kavro_desktop_lib::pdf::annotations {

namespace {

using OH = QPDFObjectHandle;


}  // namespace

// Returns a view into data, valid only as long as data is. "data:image/png;base64,AAAA,BB" gives
// "AAAA"; a "data:" text without a comma comes back whole.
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
  auto picture = read_outside_picture(*bytes);
  if (!picture.ok() || picture->width == 0 || picture->height == 0) return std::nullopt;
  // Copied out first, because the next line moves the picture away.
  const uint32_t w = picture->width, h = picture->height;
  OH image = picture_xobject(doc, std::move(picture).value());
  return SignatureImage{image.getObjGen(), w, h};
}

}  // namespace kavro_desktop_lib::pdf::annotations
