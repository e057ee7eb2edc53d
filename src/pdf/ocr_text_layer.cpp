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

// Above this many distinct characters every further one shares the last
// code (a page of OCR holds a few hundred).
constexpr unsigned kMaxCid = 0xFFFE;

void append_be16(std::string& out, unsigned v) {
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
  out.push_back(static_cast<char>(v & 0xFF));
}

std::string hex16(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", v & 0xFFFF);
  return buf;
}

// UTF-16BE of one code point, as hex digits.
std::string utf16_hex(char32_t c) {
  if (c < 0x10000) return hex16(unsigned(c));
  unsigned v = unsigned(c) - 0x10000;
  return hex16(0xD800 + (v >> 10)) + hex16(0xDC00 + (v & 0x3FF));
}

bool drawable(char32_t c) { return c >= 0x20 && c != 0x7F && !(c >= 0xD800 && c <= 0xDFFF) && c <= 0x10FFFF; }

}  // namespace

GlyphlessFont::GlyphlessFont(QPDF& pdf, const std::string& font_program) : pdf_(pdf) {
  to_unicode_ = pdf.makeIndirectObject(OH::newStream(&pdf, std::string()));
  OH descriptor = OH::parse(
      "<< /Type /FontDescriptor /FontName /GlyphLessFont /Flags 5 /FontBBox [0 -200 500 800] /ItalicAngle 0 "
      "/Ascent 800 /Descent -200 /CapHeight 800 /StemV 80 >>");
  OH cid_font = OH::parse(
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /GlyphLessFont "
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /DW 500 >>");
  embedded_ = !font_program.empty();
  if (embedded_) {
    OH file = OH::newStream(&pdf, font_program);
    file.getDict().replaceKey("/Length1", OH::newInteger(static_cast<long long>(font_program.size())));
    descriptor.replaceKey("/FontFile2", pdf.makeIndirectObject(file));
    // Every character is the program's one blank glyph.
    cid_to_gid_ = pdf.makeIndirectObject(OH::newStream(&pdf, std::string()));
    cid_font.replaceKey("/CIDToGIDMap", cid_to_gid_);
  } else {
    cid_font.replaceKey("/CIDToGIDMap", OH::newName("/Identity"));
  }
  cid_font.replaceKey("/FontDescriptor", pdf.makeIndirectObject(descriptor));
  OH type0 = OH::parse("<< /Type /Font /Subtype /Type0 /BaseFont /GlyphLessFont /Encoding /Identity-H >>");
  type0.replaceKey("/DescendantFonts", OH::newArray({pdf.makeIndirectObject(cid_font)}));
  type0.replaceKey("/ToUnicode", to_unicode_);
  type0_ = pdf.makeIndirectObject(type0);
}

std::string GlyphlessFont::encode(const std::string& text) {
  std::string codes;
  for (char32_t c : text::utf8_to_u32(text)) {
    if (!drawable(c)) continue;
    auto [it, added] = cids_.try_emplace(c, 0);
    if (added) {
      if (by_cid_.size() <= kMaxCid) by_cid_.push_back(c);
      it->second = unsigned(by_cid_.size() - 1);
    }
    append_be16(codes, it->second);
  }
  return codes;
}

void GlyphlessFont::finish() {
  std::string cmap =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  // At most 100 entries a section, as CMap readers expect.
  for (size_t first = 1; first < by_cid_.size(); first += 100) {
    size_t last = std::min(by_cid_.size(), first + 100);
    cmap += std::to_string(last - first) + " beginbfchar\n";
    for (size_t cid = first; cid < last; ++cid) cmap += "<" + hex16(unsigned(cid)) + "> <" + utf16_hex(by_cid_[cid]) + ">\n";
    cmap += "endbfchar\n";
  }
  cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  to_unicode_.replaceStreamData(cmap, OH::newNull(), OH::newNull());
  if (embedded_) {
    std::string map;
    map.reserve(by_cid_.size() * 2);
    append_be16(map, 0);
    for (size_t cid = 1; cid < by_cid_.size(); ++cid) append_be16(map, 1);
    cid_to_gid_.replaceStreamData(map, OH::newNull(), OH::newNull());
  }
}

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
