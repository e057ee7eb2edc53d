#include "src/pdf/ocr/ocr_text_layer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <map>
#include <utility>

#include <qpdf/QPDFPageObjectHelper.hh>

#include "src/pdf/content/content_builder.h"
#include "src/pdf/content/page_overlay.h"
#include "src/pdf/content/resources.h"
#include "src/pdf/document/page_geometry.h"
#include "src/pdf/encoding/winansi.h"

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

// A line is levelled when its baseline rises by at most this share of its
// size over its length; past this angle a baseline is no slant of a scan
// and the line is written level too.
constexpr double kLevelRise = 0.2;
constexpr double kMaxAngle = 0.5;
// The least gap between two words, as a share of the size.
constexpr double kMinSpace = 0.1;
// A line whose size lies within this share of its block's median takes the
// median: readers join lines into one block only when their sizes agree
// within a few per cent, and sizes measured line by line differ by more.
constexpr double kBlockSizeSpread = 0.2;

double own_size(const Line& l) { return l.size > 0 && std::isfinite(l.size) ? l.size : l.top - l.bottom; }

// The size each line is written in.
std::vector<double> block_sizes(const std::vector<Line>& lines) {
  std::map<int, std::vector<double>> by_block;
  for (const auto& l : lines)
    if (double s = own_size(l); s > 0 && std::isfinite(s) && !l.words.empty()) by_block[l.block].push_back(s);
  std::map<int, double> median;
  for (auto& [block, v] : by_block) {
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    median[block] = v[v.size() / 2];
  }
  std::vector<double> sizes;
  sizes.reserve(lines.size());
  for (const auto& l : lines) {
    const double s = own_size(l);
    auto it = median.find(l.block);
    sizes.push_back(it != median.end() && std::fabs(s - it->second) <= kBlockSizeSpread * it->second ? it->second : s);
  }
  return sizes;
}

// The horizontal scaling (Tz, per cent) that sets `codes` blank glyphs of
// `size` over `span` points.
double stretch(size_t codes, double size, double span) {
  const double natural = double(codes) * GlyphlessFont::kAdvance / 1000.0 * size;
  return natural > 0 && span > 0 ? std::clamp(100.0 * span / natural, 1.0, 10000.0) : 1.0;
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
  const std::vector<double> sizes = block_sizes(lines);
  const std::string space = font.encode(" ");
  ann::ContentBuilder c;
  c.op("q");
  for (double v : m) c.num(v);
  c.op("cm");
  c.integer(3).op("Tr");
  for (size_t k = 0; k < lines.size(); ++k) {
    const Line& line = lines[k];
    const double size = sizes[k];
    if (line.words.empty() || !(size > 0) || !std::isfinite(size)) continue;
    std::vector<std::pair<const Word*, std::string>> words;
    for (const Word& w : line.words)
      if (std::string codes = font.encode(w.text); !codes.empty()) words.emplace_back(&w, std::move(codes));
    if (words.empty()) continue;
    const double dx = line.baseline_x1 - line.baseline_x0, dy = line.baseline_y1 - line.baseline_y0;
    const bool has_baseline = dx > 0 && std::isfinite(dy);
    const double slope = has_baseline ? dy / dx : 0.0;
    auto baseline_at = [&](double x) { return has_baseline ? line.baseline_y0 + (x - line.baseline_x0) * slope : line.bottom; };
    const double x0 = line.left;
    double angle = std::atan(slope), y0 = baseline_at(x0);
    if (std::fabs(slope) * (line.right - line.left) <= kLevelRise * size || std::fabs(angle) > kMaxAngle) {
      angle = 0;
      y0 = baseline_at((line.left + line.right) / 2);
    }
    const double cs = std::cos(angle), sn = std::sin(angle);
    c.op("BT");
    c.name(font_name).num(size).op("Tf");
    c.num(cs).num(sn).num(-sn).num(cs).num(x0).num(y0).op("Tm");
    double at = 0;  // where the current word starts, along the baseline
    for (size_t i = 0; i < words.size(); ++i) {
      const Word& w = *words[i].first;
      const double start = (w.left - x0) / cs;
      double end = (w.right - x0) / cs;
      const bool more = i + 1 < words.size();
      const double next = more ? (words[i + 1].first->left - x0) / cs : 0.0;
      // The recogniser's boxes of neighbouring words may overlap: the word
      // then ends a space short of the next, or readers join the two.
      if (more && end > next - kMinSpace * size) end = std::max(next - kMinSpace * size, (start + next) / 2);
      c.num(start - at).integer(0).op("Td");
      at = start;
      c.num(stretch(words[i].second.size() / 2, size, end - start)).op("Tz");
      c.string(words[i].second).op("Tj");
      // A space stretched over the gap to the next word: readers see the
      // words one space apart, and each word covers its own picture.
      if (more && !space.empty()) {
        c.num(stretch(1, size, next - end)).op("Tz");
        c.string(space).op("Tj");
      }
    }
    c.op("ET");
  }
  c.op("Q");
  QPDFPageObjectHelper(page).addPageContents(OH::newStream(&pdf, restore + c.bytes()), false);
}

}  // namespace kavro_desktop_lib::pdf::ocr_layer
