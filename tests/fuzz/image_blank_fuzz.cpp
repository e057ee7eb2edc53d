// Image blanking per filter: an image XObject whose dictionary comes from
// the parameters at the front of the input (fuzz_corpus.h) and whose stream
// holds the rest, blanked under one rectangle. What was blanked must still
// decode; a placeholder is the one black pixel.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <exception>

#include "src/pdf/redaction/image_blank.h"
#include "tests/fuzz/fuzz_corpus.h"
#include "tests/fuzz/fuzz_support.h"

namespace annotations = kavro_desktop_lib::pdf::annotations;
using OH = QPDFObjectHandle;
using kavro_fuzz::kImageBits;
using kavro_fuzz::kImageFilters;
using kavro_fuzz::kImageSpaces;

namespace {

// Two zero bytes stand for 4294967295, a size that 16 bits could not carry, so size arithmetic
// near the 32-bit limit is reached too.
std::string dimension(uint16_t v) { return v == 0 ? "4294967295" : std::to_string(v); }

// qpdf_dl_all asks qpdf to undo lossy filters such as DCT as well. getStreamData throws when the
// stream cannot be decoded, and that is the failure reported here.
void check_decodes(OH stream, const char* what) {
  try {
    stream.getStreamData(qpdf_dl_all);
  } catch (const std::exception& e) {
    kavro_fuzz::fail(std::string(what) + " no longer decodes: " + e.what());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kavro_fuzz::Input in(data, size);
  // The reads must follow the layout in fuzz_corpus.h, which the seed writer's header lambda also
  // follows. The remainder makes any byte a valid index: with 9 filters, byte 10 picks entry 1.
  std::string_view filter = kImageFilters[in.byte() % kImageFilters.size()];
  std::string width = dimension(in.u16()), height = dimension(in.u16());
  int bits = kImageBits[in.byte() % kImageBits.size()];
  std::string_view space = kImageSpaces[in.byte() % kImageSpaces.size()];
  uint8_t flags = in.byte();
  // Braces fix the order of the six reads from left to right; a call in parentheses would leave it
  // open.
  annotations::Placement m{in.coordinate(), in.coordinate(), in.coordinate(),
                           in.coordinate(), in.coordinate(), in.coordinate()};
  float x0 = in.coordinate(), y0 = in.coordinate(), x1 = in.coordinate(), y1 = in.coordinate();
  // The two corners come in any order, so they are sorted into lower left and upper right.
  std::vector<annotations::Rectangle> rects{{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)}};
  std::string_view stored = in.rest();

  std::string dict = "<< /Type /XObject /Subtype /Image /Width " + width + " /Height " + height;
  // An empty colour space makes a stencil mask, which gets neither /ColorSpace nor the bits chosen
  // above.
  if (space.empty()) dict += " /ImageMask true";
  else dict += " /ColorSpace " + std::string(space) + " /BitsPerComponent " + std::to_string(bits);
  if (!filter.empty()) dict += " /Filter " + std::string(filter);
  if (flags & 1) dict += " /DecodeParms << /Predictor 15 /Colors 1 /BitsPerComponent 8 /Columns " + width + " >>";
  if (flags & 4) dict += " /Decode [1 0]";
  dict += " >>";

  QPDF pdf;
  pdf.emptyPDF();
  OH image, mask;
  try {
    image = OH::newStream(&pdf, std::string(stored));
    image.replaceDict(OH::parse(dict));
    // The soft mask has no /Filter, so it takes the stored bytes as raw samples even when the
    // image's own are compressed.
    if (flags & 2) {
      mask = OH::newStream(&pdf, std::string(stored));
      mask.replaceDict(OH::parse("<< /Type /XObject /Subtype /Image /Width " + width + " /Height " + height +
                                 " /ColorSpace /DeviceGray /BitsPerComponent 8 >>"));
      image.getDict().replaceKey("/SMask", mask);
    }
  } catch (const std::exception&) {
    return 0;  // qpdf refusing the made-up dictionary is not what this target looks at
  }
  auto outcome = annotations::blank_image_xobject(pdf, image.getObjGen(), m, rects, 0);
  // An untouched image may never have been decodable, so there is nothing to check.
  if (outcome == annotations::BlankOutcome::Untouched) return 0;
  check_decodes(image, "the blanked image");
  // Blanking may take /SMask out of the dictionary; the mask is checked only while the image still
  // refers to it.
  if (mask.isInitialized() && image.getDict().hasKey("/SMask")) check_decodes(mask, "the blanked soft mask");
  return 0;
}
