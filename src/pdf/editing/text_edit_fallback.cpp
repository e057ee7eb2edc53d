#include "src/pdf/editing/text_edit_fallback.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <map>
#include <memory>

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "src/pdf/document/document.h"
#include "src/pdf/document/incremental.h"
#include "src/pdf/document/output_check.h"
#include "src/pdf/document/signature_values.h"
#include "src/pdf/content/content_stream.h"
#include "src/pdf/content/resources.h"
#include "src/pdf/redaction/text_removal.h"
#include "src/pdf/fonts/shaped_text.h"
#include "src/pdf/editing/font_coverage.h"
#include "src/pdf/encoding/unicode_text.h"
#include "src/pdf/encoding/winansi.h"
#include "src/util/logging.h"

namespace kavro_desktop_lib::pdf::text {

namespace {

namespace ann = annotations;
using ann::Operation;
using ann::Operations;
using ann::real;

bool is_edit_font(QPDFObjectHandle f, const std::string& base) {
  return f.isDictionary() && f.getKey("/Subtype").isNameAndEquals("/Type1") &&
         f.getKey("/BaseFont").isNameAndEquals("/" + base) && f.getKey("/Encoding").isNameAndEquals("/WinAnsiEncoding");
}

// The page's Helvetica (of the face `base`) for edited text: one added by an
// earlier edit when there is one, else a new font under the next free
// KavroEditF name.
std::string attach_edit_font(QPDF& pdf, QPDFObjectHandle page, const std::string& base = "Helvetica") {
  auto res = ann::page_resources_for_write(page);
  auto fonts = res.getKey("/Font");
  if (fonts.isDictionary()) {
    for (unsigned n = 1; n < 1000; ++n) {
      std::string name = "KavroEditF" + std::to_string(n);
      if (!fonts.hasKey("/" + name)) break;
      if (is_edit_font(fonts.getKey("/" + name), base)) return name;
    }
  }
  auto font = pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Font /Subtype /Type1 /BaseFont /" + base + " /Encoding /WinAnsiEncoding >>"));
  return ann::add_unique_resource(res, "/Font", "KavroEditF1", font);
}

// The standard face standing in for the letters a page font lacks: the
// font's own when it is one of the standard text fonts (a Times line stays
// Times), else the Helvetica bold and slanted as the font's name says.
std::string standard_like(QPDFObjectHandle font) {
  auto base = font.getKey("/BaseFont");
  std::string bare = base.isName() ? base.getName().substr(1) : "";
  if (auto plus = bare.find('+'); plus == 6) bare = bare.substr(plus + 1);
  for (const char* f : {"Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique", "Times-Roman",
                        "Times-Bold", "Times-Italic", "Times-BoldItalic", "Courier", "Courier-Bold", "Courier-Oblique",
                        "Courier-BoldOblique"})
    if (bare == f) return bare;
  const std::string name = to_lower_full(bare);
  const bool bold = name.find("bold") != std::string::npos || name.find("black") != std::string::npos ||
                    name.find("heavy") != std::string::npos;
  const bool slanted = name.find("italic") != std::string::npos || name.find("oblique") != std::string::npos;
  if (bold && slanted) return "Helvetica-BoldOblique";
  if (bold) return "Helvetica-Bold";
  if (slanted) return "Helvetica-Oblique";
  return "Helvetica";
}

// The fonts new text of one page is set in beyond the page's own: the
// standard stand-in (WinAnsi) and, for characters WinAnsi cannot carry, the
// shaped fonts every feature draws new text with. Each joins the page's
// resources only when used.
class NewTextFonts {
 public:
  NewTextFonts(QPDF& pdf, QPDFObjectHandle page) : pdf_(pdf), page_(page) {}

  std::string standin(const std::string& face) { return attach_edit_font(pdf_, page_, face); }

  // The operations that draw `utf8` shaped in faces of `face`'s look.
  Operations shaped(const std::string& face, const std::string& utf8, double size,
                    shaped_text::Direction direction = shaped_text::Direction::FromText) {
    auto& shaper = shapers_[face];
    if (!shaper) shaper = std::make_unique<shaped_text::Shaper>(pdf_, face);
    shaped_text::Line line = shaper->shape(utf8, direction);
    if (!line.missing.empty())
      logging::warn("kavro::text", "no face on this machine draws {}: drawn as missing glyphs", u32_to_utf8(line.missing));
    std::vector<std::string> names;
    for (const auto& f : line.fonts) {
      auto [it, fresh] = names_.try_emplace(f.getObjGen());
      if (fresh) it->second = ann::add_unique_resource(ann::page_resources_for_write(page_), "/Font", "KavroEditU1", f);
      names.push_back(it->second);
    }
    return shaped_text::line_operations(line, names, size);
  }

  void finish() {
    for (auto& [face, shaper] : shapers_) shaper->finish();
  }

 private:
  QPDF& pdf_;
  QPDFObjectHandle page_;
  std::map<std::string, std::unique_ptr<shaped_text::Shaper>> shapers_;
  std::map<QPDFObjGen, std::string> names_;
};

// Lines: a CR before a LF belongs to the break; no line after a final break.
std::vector<std::string> lines_of(const std::string& t) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < t.size()) {
    size_t nl = t.find('\n', start);
    std::string line = t.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (nl != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

void append_cover(Operations& ops, const TextEditPayload& e, const CoverColor& cover, double size) {
  if (!cover) return;
  const double hpad = std::max(0.12 * size, 1.5), tpad = std::max(0.18 * size, 1.5), bpad = std::max(0.22 * size, 1.5);
  ops.emplace_back("q");
  ops.emplace_back("rg", std::vector<QPDFObjectHandle>{real((*cover)[0]), real((*cover)[1]), real((*cover)[2])});
  ops.emplace_back("re", std::vector<QPDFObjectHandle>{real(e.x - hpad), real(e.y - bpad), real(e.width + 2 * hpad),
                                                       real(e.height + tpad + bpad)});
  ops.emplace_back("f");
  ops.emplace_back("Q");
}

void begin_text(Operations& ops, const TextEditPayload& e) {
  auto c = ann::parse_hex_color(e.color);
  ops.emplace_back("q");
  ops.emplace_back("rg", std::vector<QPDFObjectHandle>{real(c.r), real(c.g), real(c.b)});
  ops.emplace_back("BT");
}

// The new text in Helvetica from the box's top left corner.
void append_edit(Operations& ops, const TextEditPayload& e, const CoverColor& cover, const std::string& font,
                 NewTextFonts& fonts) {
  float size = std::isnan(e.font_size) ? 6.0f : std::clamp(e.font_size, 6.0f, 96.0f);
  const double x = e.x, y = e.y, h = e.height;
  const double text_x = x + 1.5;
  const double step = 1.2 * size;
  append_cover(ops, e, cover, size);
  begin_text(ops, e);
  ops.emplace_back("Tf", std::vector<QPDFObjectHandle>{ann::name(font), real(size)});
  double baseline = y + h - 0.82 * size - 1;
  for (const auto& line : lines_of(e.new_text)) {
    if (is_blank(line)) {
      baseline -= step;
      continue;
    }
    ops.emplace_back("Td", std::vector<QPDFObjectHandle>{real(text_x), real(baseline)});
    if (winansi_carries(line)) {
      // The writer escapes the literal once; the bytes are Windows-1252.
      ops.emplace_back("Tj", std::vector<QPDFObjectHandle>{QPDFObjectHandle::newString(to_winansi(line))});
    } else {
      for (auto& o : fonts.shaped("Helvetica", line, size)) ops.push_back(std::move(o));
      ops.emplace_back("Tf", std::vector<QPDFObjectHandle>{ann::name(font), real(size)});
    }
    ops.emplace_back("Td", std::vector<QPDFObjectHandle>{real(-text_x), real(-baseline)});
    // Every line is drawn, below the box when it is shorter than the text:
    // dropping lines the user typed would be a silent partial edit.
    baseline -= step;
  }
  ops.emplace_back("ET");
  ops.emplace_back("Q");
}

// The run whose place new text takes: of the runs cut for the edit, the
// leftmost on the topmost baseline.
const ann::CutRun* first_cut_run(const std::vector<ann::CutRun>& runs, size_t edit) {
  const ann::CutRun* best = nullptr;
  for (const auto& r : runs) {
    if (r.rect != edit) continue;
    const float tol = 0.25f * std::max(std::fabs(r.size * std::hypot(r.c, r.d)), 1.0f);
    if (!best || r.f > best->f + tol || (std::fabs(r.f - best->f) <= tol && r.e < best->e)) best = &r;
  }
  return best;
}

// The new text where the cut run stood, in its font and size (smaller when
// the page fitted it to a smaller size): each character the font has no
// glyph for set in the standard stand-in `face` when WinAnsi carries it,
// else shaped in faces of that look.
void append_edit_in_place(Operations& ops, const TextEditPayload& e, const CoverColor& cover, const ann::CutRun& at,
                          const FontCoverage& coverage, const std::string& face, NewTextFonts& fonts) {
  std::string standin;
  const double shown = std::fabs(at.size) * std::hypot(at.c, at.d);
  double size = at.size;
  if (std::isfinite(e.font_size) && e.font_size > 0 && shown > 0 && e.font_size < 0.98 * shown)
    size = at.size * e.font_size / shown;
  append_cover(ops, e, cover, std::fabs(size) * std::hypot(at.c, at.d));
  begin_text(ops, e);
  ops.emplace_back("Tm", std::vector<QPDFObjectHandle>{real(at.a), real(at.b), real(at.c), real(at.d), real(at.e),
                                                       real(at.f)});
  if (at.tc != 0) ops.emplace_back("Tc", std::vector<QPDFObjectHandle>{real(at.tc)});
  if (at.tw != 0) ops.emplace_back("Tw", std::vector<QPDFObjectHandle>{real(at.tw)});
  if (at.th != 1) ops.emplace_back("Tz", std::vector<QPDFObjectHandle>{real(at.th * 100)});
  if (at.rise != 0) ops.emplace_back("Ts", std::vector<QPDFObjectHandle>{real(at.rise)});
  const auto lines = lines_of(e.new_text);
  std::string in_force;
  for (size_t li = 0; li < lines.size(); ++li) {
    if (li > 0) ops.emplace_back("Td", std::vector<QPDFObjectHandle>{real(0), real(-1.2 * size)});
    // Stretches of characters drawn by one font, each shown with one Tj;
    // a stretch no standard font carries is shaped ("" as its font).
    std::string font, bytes;
    bool rtl = false;
    auto flush = [&] {
      if (bytes.empty()) return;
      if (font.empty()) {
        const auto direction = rtl ? shaped_text::Direction::RightToLeft : shaped_text::Direction::LeftToRight;
        for (auto& o : fonts.shaped(face, bytes, size, direction)) ops.push_back(std::move(o));
        in_force.clear();
      } else {
        if (font != in_force) ops.emplace_back("Tf", std::vector<QPDFObjectHandle>{ann::name(font), real(size)});
        in_force = font;
        ops.emplace_back("Tj", std::vector<QPDFObjectHandle>{QPDFObjectHandle::newString(bytes)});
      }
      bytes.clear();
    };
    // The line's stretches in the order they are drawn. A right-to-left
    // one is shaped whole, its spaces and digits too: drawn piece by piece
    // in the fonts that carry each character, its words would come out in
    // the order typed, left to right.
    const std::u32string chars = utf8_to_u32(lines[li]);
    for (const shaped_text::DirectedRun& run : shaped_text::visual_runs(chars)) {
      flush();
      rtl = run.rtl;
      for (size_t i = run.start; i < run.end; ++i) {
        const char32_t c = chars[i];
        const std::optional<std::string> code = rtl ? std::nullopt : coverage.code_of(c);
        std::string one;
        append_utf8(one, c);
        const bool carried = !rtl && (code || winansi_carries(one));
        if (!code && carried && standin.empty()) standin = fonts.standin(face);
        const std::string want = code ? at.font : carried ? standin : std::string();
        if (want != font) {
          flush();
          font = want;
        }
        bytes += code ? *code : carried ? to_winansi(one) : one;
      }
    }
    flush();
  }
  ops.emplace_back("ET");
  ops.emplace_back("Q");
}

// Cuts the old glyphs under the edits out of the page and draws the new
// text; false when the document has no such page.
Result<bool> draw_edits(QPDF* pdf, uint32_t page_index, const std::vector<TextEditPayload>& edits,
                        const std::vector<CoverColor>& covers) {
  try {
    auto pages = QPDFPageDocumentHelper(*pdf).getAllPages();
    if (page_index >= pages.size()) return false;
    QPDFObjectHandle page = pages[page_index].getObjectHandle();

    KAVRO_TRY(Operations ops, ann::decode_page_content(page));
    std::vector<ann::Rectangle> rects;
    rects.reserve(edits.size());
    // The box holds the glyphs' ink; a run reaches from its origin to its
    // advance, past the ink by the side bearings: a quarter of the box's
    // height either way lets the run of a one-line box be taken whole.
    for (const auto& e : edits) {
      const float side = std::isfinite(e.height) ? std::max(0.25f * e.height, 0.0f) : 0.0f;
      rects.push_back({e.x - side, e.y, e.x + e.width + side, e.y + e.height});
    }
    const ann::StripResult cut = ann::strip_text_in_page(*pdf, page, ops, rects, true);

    ops.insert(ops.begin(), Operation("q"));
    ops.emplace_back("Q");
    NewTextFonts fonts(*pdf, page);
    QPDFObjectHandle in_force = ann::effective_resources(page);
    QPDFObjectHandle page_fonts = in_force.isDictionary() ? in_force.getKey("/Font") : QPDFObjectHandle::newNull();
    for (size_t i = 0; i < edits.size(); ++i) {
      const CoverColor cover = i < covers.size() ? covers[i] : CoverColor{};
      const ann::CutRun* at = first_cut_run(cut.cut_runs, i);
      QPDFObjectHandle run_font =
          at && !at->font.empty() && page_fonts.isDictionary() ? page_fonts.getKey("/" + at->font) : QPDFObjectHandle();
      if (run_font.isInitialized() && run_font.isDictionary()) {
        append_edit_in_place(ops, edits[i], cover, *at, FontCoverage::of(run_font), standard_like(run_font), fonts);
      } else {
        append_edit(ops, edits[i], cover, attach_edit_font(*pdf, page), fonts);
      }
    }
    fonts.finish();
    ann::set_page_content(*pdf, page, ann::encode_content(ops));
  } catch (const std::exception& e) {
    return KavroError::pdf(e.what());
  }
  return true;
}

}  // namespace

Status apply_text_edits_lopdf_fallback(const std::string& path, uint32_t page_index,
                                       const std::vector<TextEditPayload>& edits, const std::vector<CoverColor>& covers) {
  if (edits.empty()) return ok_status();
  bool drawn = false;
  uint64_t pages = 0;
  auto edit = [&](QPDF& pdf) -> Status {
    KAVRO_TRY(pages, output_check::pages_of(pdf, path));
    KAVRO_TRY(drawn, draw_edits(&pdf, page_index, edits, covers));
    return ok_status();
  };
  // A signed file gets the edit as a revision of its own.
  KAVRO_TRY(auto updated, incremental::update_if_signed(path, edit));
  if (updated) return drawn ? replace_document(path, *updated, page_index, pages) : ok_status();
  KAVRO_TRY(auto pdf, document::load_lopdf_robust(path));
  KAVRO_CHECK(edit(*pdf));
  if (!drawn) return ok_status();
  std::string bytes;
  try {
    // Written whole, a signed file keeps no signature value.
    signature_values::drop(*pdf);
    QPDFWriter writer(*pdf);
    writer.setOutputMemory();
    writer.write();
    auto buf = writer.getBufferSharedPointer();
    bytes.assign(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
  } catch (const std::exception& e) {
    return KavroError::pdf(e.what());
  }
  return replace_document(path, bytes, page_index, pages);
}

}  // namespace kavro_desktop_lib::pdf::text
