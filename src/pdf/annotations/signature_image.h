// Signature images of flattened "signature" annotations: the data URL (or
// bare Base64) the page sends becomes an RGB image XObject with, when the
// image has transparency, a grey soft mask.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <qpdf/QPDF.hh>

namespace kavro_desktop_lib::pdf::annotations {

// The Base64 text inside `signature_data`: after the first comma of a
// "data:" URL (up to a second comma), else the whole text.
std::string_view signature_payload(std::string_view signature_data);

struct SignatureImage {
  QPDFObjGen image;
  uint32_t width = 0, height = 0;
};

// Adds the soft mask (if any) and then the image; nothing is added when the
// data is not a decodable, non-empty image.
std::optional<SignatureImage> add_signature_image(QPDF& doc, std::string_view signature_data);

}  // namespace kavro_desktop_lib::pdf::annotations
