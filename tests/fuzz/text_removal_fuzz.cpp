// Text removal over rectangles: the bytes (after the rectangles, see
// fuzz_corpus.h) are the content of a page whose resources hold a font with
// widths and a form XObject that shows text, so both the glyph measuring and
// the form walk run. The rewritten content must decode again.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <exception>

#include "src/pdf/content/content_stream.h"
#include "src/pdf/redaction/text_removal.h"
#include "tests/fuzz/fuzz_support.h"

namespace annotations = kavro_desktop_lib::pdf::annotations;
using OH = QPDFObjectHandle;

namespace {

// The form has its own /F1 without /Widths, while the page's /F1 carries a width for codes 32 to
// 126. /F2 is a composite font with two-byte codes: CID 1 is 600 wide, 2 is 700, 10 to 20 are 400
// and the rest take the default 500.
OH make_page(QPDF& pdf) {
  OH form = OH::newStream(&pdf, "q 1 0 0 1 5 5 cm BT /F1 10 Tf 0 0 Td (Form text) Tj ET Q");
  form.replaceDict(OH::parse("<< /Type /XObject /Subtype /Form /BBox [0 0 200 50] /Matrix [1 0 0 1 20 30] >>"));
  form.getDict().replaceKey("/Resources", OH::parse("<< /Font << /F1 << /Type /Font /Subtype /Type1 "
                                                    "/BaseFont /Helvetica >> >> >>"));
  OH page = pdf.makeIndirectObject(OH::parse(
      "<< /Type /Page /MediaBox [0 0 612 792] /Resources << /Font << "
      "/F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 126 /Widths [" +
      [] {
        std::string w;
        // Widths run from 250 to 749 and differ between neighbouring codes; the space, 32, gets
        // 250 + 1184 % 500 = 434.
        for (int c = 32; c <= 126; ++c) w += std::to_string(250 + (c * 37) % 500) + " ";
        return w;
      }() +
      "] >> /F2 << /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H "
      "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /DW 500 /W [1 [600 700] 10 20 400] >>] >> "
      ">> >> >>"));
  // A stream is an indirect object, so the form is attached after the parse, into a dictionary
  // that must exist first.
  page.getKey("/Resources").replaceKey("/XObject", OH::newDictionary());
  page.getKey("/Resources").getKey("/XObject").replaceKey("/Fm1", form);
  pdf.addPage(page, false);
  return page;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kavro_fuzz::Input in(data, size);
  // Bit 0 picks the baseline mode and bits 1 and 2 the number of rectangles, 0 to 3: a byte of 5
  // means baseline mode with two.
  uint8_t flags = in.byte();
  bool baseline_mode = flags & 1;
  std::vector<annotations::Rectangle> rects((flags >> 1) & 3);
  for (auto& r : rects) {
    float x0 = in.coordinate(), y0 = in.coordinate(), x1 = in.coordinate(), y1 = in.coordinate();
    // Corners may come in either order; sorting them keeps the minimum first.
    r = {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
  }
  auto ops = annotations::decode_content_bytes(in.rest());
  // Input that does not decode is no finding; only content that decoded once must do so again.
  if (!ops.ok()) return 0;
  QPDF pdf;
  pdf.emptyPDF();
  OH page = make_page(pdf);
  auto result = annotations::strip_text_in_page(pdf, page, *ops, rects, baseline_mode);
  std::string encoded = annotations::encode_content(*ops);
  auto again = annotations::decode_content_bytes(encoded);
  if (!again.ok()) kavro_fuzz::fail("content after text removal does not decode: " + again.error().message());
  if (rects.empty() && result.content_changed()) kavro_fuzz::fail("no rectangle, yet the content changed");
  return 0;
}
