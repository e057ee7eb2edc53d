/*
 * Builds a new stream in the document and fills in its dictionary as an 8-bit image XObject.
 */
#include "src/pdf/images/image_xobject.h"

namespace kavro_desktop_lib::pdf::annotations {

using OH = QPDFObjectHandle;

OH image_xobject(QPDF& doc, std::string data, uint32_t w, uint32_t h, const char* colour_space) {
  OH s = doc.newStream(std::move(data));
  // The handle shares the stream's own dictionary, so keys set through it show up in `s`.
  OH d = s.getDict();
  d.replaceKey("/Type", OH::newName("/XObject"));
  d.replaceKey("/Subtype", OH::newName("/Image"));
  d.replaceKey("/Width", OH::newInteger(w));
  d.replaceKey("/Height", OH::newInteger(h));
  d.replaceKey("/ColorSpace", OH::newName(colour_space));
  d.replaceKey("/BitsPerComponent", OH::newInteger(8));
  return s;
}

}  // namespace kavro_desktop_lib::pdf::annotations
