#include "src/pdf/ocr_text_layer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <qpdf/QPDFPageObjectHelper.hh>

#include "src/pdf/annotations/content_builder.h"
#include "src/pdf/annotations/page_overlay.h"
#include "src/pdf/annotations/resources.h"
#include "src/pdf/page_geometry.h"
#include "src/pdf/winansi.h"

namespace kavro_desktop_lib::pdf::ocr_layer {

namespace {

using OH = QPDFObjectHandle;
namespace ann = annotations;

type0_font::Program glyphless_program(const std::string& font_program) {
  type0_font::Program p;
  p.base_font = "/GlyphLessFont";
  p.truetype = font_program;
  p.descriptor = OH::parse(
      "<< /Flags 5 /FontBBox [0 -200 500 800] /ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 800 /StemV 80 >>");
  p.default_width = GlyphlessFont::kAdvance;
  p.glyph = [](char32_t) { return 1u; };  // every character is the program's one blank glyph
  return p;
}

}  // namespace

GlyphlessFont::GlyphlessFont(QPDF& pdf, const std::string& font_program)
    : font_(pdf, glyphless_program(font_program)) {}

void add_text_layer(QPDF& pdf, OH page, const std::vector<Line>& lines, GlyphlessFont& font) {
  bool any = false;
  for (const auto& l : lines) any = any || !l.words.empty();
  if (!any) return;
  std::string restore = ann::enclose_page_content(pdf, page);
  OH resources = ann::page_resources_for_write(page);
  std::string font_name = ann::add_unique_resource(resources, "/Font", "KavroOcrF1", font.font());

  auto frame = page_geometry::page_frame(page);
  auto m = page_geometry::display_to_user_matrix(frame);
  ann::ContentBuilder c;
  c.op("q");
  for (double v : m) c.num(v);
  c.op("cm");
  c.op("BT");
  c.integer(3).op("Tr");
  const double advance = GlyphlessFont::kAdvance / 1000.0;
  for (const auto& line : lines) {
    if (line.words.empty()) continue;
    const double size = line.top - line.bottom;
    if (!(size > 0) || !std::isfinite(size)) continue;
    // One baseline for the line, through its left end; a scan held at a
    // slant keeps the slant, so the words stay over their images.
    double dx = line.baseline_x1 - line.baseline_x0, dy = line.baseline_y1 - line.baseline_y0;
    double angle = dx > 0 ? std::atan2(dy, dx) : 0.0;
    if (!std::isfinite(angle) || std::fabs(angle) > 0.5) angle = 0;
    const double cs = std::cos(angle), sn = std::sin(angle);
    const double x0 = line.left;
    const double y0 = line.baseline_y0 + (dx > 0 ? (x0 - line.baseline_x0) * dy / dx : 0.0);
    c.name(font_name).num(size).op("Tf");
    c.num(cs).num(sn).num(-sn).num(cs).num(x0).num(y0).op("Tm");
    double at = 0;  // where the current word starts, along the baseline
    for (size_t i = 0; i < line.words.size(); ++i) {
      const Word& w = line.words[i];
      const bool last = i + 1 == line.words.size();
      // Each word but the last carries a space, and is stretched to reach
      // the next word: readers see the words one space apart.
      std::string codes = font.encode(last ? w.text : w.text + " ");
      if (codes.empty()) continue;
      double start = (w.left - x0) / cs;
      double end = last ? (w.right - x0) / cs : (line.words[i + 1].left - x0) / cs;
      double natural = double(codes.size() / 2) * advance * size;
      double stretch = natural > 0 && end > start ? std::clamp(100.0 * (end - start) / natural, 1.0, 10000.0) : 100.0;
      c.num(start - at).integer(0).op("Td");
      at = start;
      c.num(stretch).op("Tz");
      c.string(codes).op("Tj");
    }
  }
  c.op("ET");
  c.op("Q");
  QPDFPageObjectHelper(page).addPageContents(OH::newStream(&pdf, restore + c.bytes()), false);
}

}  // namespace kavro_desktop_lib::pdf::ocr_layer
