// What redaction, flattening and watermarks draw on top of a page lands where
// the page put it even when the page's own content leaves its state changed
// behind it (a scaling cm, a clip, an unclosed q, a text render mode):
// rendered with pdftoppm and probed.
#include <gtest/gtest.h>

#include <algorithm>

#include "annot_fixtures.h"
#include "content_stream_fixtures.h"
#include "pdf_fixtures.h"
#include "src/pdf/content/page_overlay.h"
#include "src/pdf/annotations/flatten.h"
#include "src/pdf/redaction/redact.h"
#include "src/pdf/pages/watermark.h"

using namespace kavro_desktop_lib::pdf::annotations;
using namespace kavro_test;

namespace {

// Scaled to half, clipped to the lower-left quarter, one q left open and
// text drawn invisible from then on.
constexpr const char* kLeftoverState = "\nq 0.5 0 0 0.5 0 0 cm 0 0 612 792 re W n BT 3 Tr ET\n";

std::array<int, 3> pixel(const Image& im, double fx, double fy) {
  int x = std::clamp(int(fx * im.width), 0, im.width - 1), y = std::clamp(int(fy * im.height), 0, im.height - 1);
  const uint8_t* p = &im.pixels[(size_t(y) * im.width + x) * im.channels];
  return {p[0], p[1], p[2]};
}

bool dark(std::array<int, 3> p) { return p[0] < 80 && p[1] < 80 && p[2] < 80; }
bool white(std::array<int, 3> p) { return p[0] > 230 && p[1] > 230 && p[2] > 230; }

}  // namespace

TEST(Overlay, LandsWhereThePagePutItWhateverStateThePageLeaves) {
  TempDir dir;
  PdfShape shape;
  shape.uncompressed_content = true;
  shape.extra_content = kLeftoverState;
  const std::string in = dir.file("in.pdf");
  write_pdf(in, shape);

  // A black box in the upper-right quarter, outside the page's clip.
  const std::string redacted = dir.file("redacted.pdf");
  ASSERT_TRUE(apply_redactions(in, redacted, {RedactionArea{0, 0.6, 0.1, 0.3, 0.3, "#000000", std::string("X")}}).ok());

  FlattenAnnotation box;
  box.type = "redact", box.x = 0.6f, box.y = 0.1f, box.width = 0.3f, box.height = 0.3f, box.color = "#000000";
  FlattenAnnotation note;
  note.type = "text", note.x = 0.6f, note.y = 0.6f, note.width = 0.3f, note.height = 0.1f, note.color = "#000000";
  note.text = "MMMMMM", note.font_size = 40;
  const std::string flattened = dir.file("flattened.pdf");
  ASSERT_TRUE(flatten_annotations(in, {box, note}, flattened).ok());

  WatermarkRequest wm;
  wm.path = in, wm.output_path = dir.file("stamped.pdf");
  wm.image_base64 = annot_fixtures::base64(annot_fixtures::png_rgba(100, 100, [](int, int) { return 0x000000FFu; }));
  wm.scale = 2, wm.opacity = 1, wm.color = "#000000", wm.position = "top-right";
  ASSERT_TRUE(add_watermark(wm).ok());

  for (const std::string& out : {redacted, flattened, wm.output_path}) {
    SCOPED_TRACE(out);
    EXPECT_NE(run_command({"qpdf", "--check", out}).out.find("No syntax or stream encoding errors"), std::string::npos);
    auto im = pdftoppm_page(out, 0, 36);
    ASSERT_TRUE(im);
    // Redaction box and flattened redact box: 0.6..0.9 x 0.1..0.4; the
    // watermark image, 200 pt square, centred at 0.85 x 0.15.
    EXPECT_TRUE(dark(pixel(*im, 0.8, 0.2)));
    EXPECT_TRUE(white(pixel(*im, 0.3, 0.2)));  // and not where the leftover scale would put it
  }
  // The flattened text is drawn, not left invisible by the page's text mode.
  auto im = pdftoppm_page(flattened, 0, 72);
  ASSERT_TRUE(im);
  int inked = 0;
  for (double fx = 0.6; fx < 0.9; fx += 0.005) inked += dark(pixel(*im, fx, 0.63));
  EXPECT_GT(inked, 5);
}

// Which content counts as leaving state behind: operators are told apart from
// the same letters inside strings, names, comments and inline image data.
TEST(Overlay, EnclosesOnlyContentThatLeavesStateBehind) {
  struct Case {
    std::string content;
    const char* closers;
  } cases[] = {
      {"q 0.5 0 0 0.5 0 0 cm 0 0 9 9 re W n Q BT /F1 9 Tf (x) Tj ET", ""},
      {"0.5 0 0 0.5 0 0 cm", "Q\n"},
      {"q q 1 w Q", "Q\nQ\n"},
      {"Q Q 0 0 1 rg", ""},
      {"BT 3 Tr ET", "Q\n"},
      {"BT /F1 9 Tf (q) Tj (a\\) q \\(cm) Tj ET", ""},
      {"BT [(q) -20 (W n)] TJ <71> Tj ET", ""},
      {"% q 2 w\n0 0 m 9 9 l S", ""},
      {"/q BMC /W 1 << /cm /gs /D [(Q)] >> BDC EMC EMC", ""},
      {"1 0 0 1 0 0 cm% comment\n", "Q\n"},
      {"q (Q) Tj", "Q\nQ\n"},
      {"W* n", "Q\n"},
      {"0 0 9 9 re f\n1 2 3 4 5 6cm", ""},  // "6cm" is one token, not an operator
      {"BI /W 2 /H 1 /BPC 8 /CS /G ID \x01Q cm EI 0 0 1 rg", ""},
      {"BI /W 2 /H 1 /BPC 8 /CS /G ID \x01q EI 2 w", "Q\n"},
      {"q BT (unterminated Tj", "Q\nQ\n"},
      {"<zz> Tj 1 w", "Q\n"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    auto q = kavro_test::new_pdf();
    auto page = kavro_test::add_page(*q, c.content, QPDFObjectHandle::newNull());
    auto before = page.getKey("/Contents");
    EXPECT_EQ(enclose_page_content(*q, page), c.closers);
    if (*c.closers) {
      ASSERT_TRUE(page.getKey("/Contents").isArray());
      EXPECT_EQ(page.getKey("/Contents").getArrayItem(0).getStreamData()->getSize(), 2u);
    } else {
      EXPECT_TRUE(page.getKey("/Contents").isStream());
    }
  }
}
