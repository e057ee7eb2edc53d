#include "src/pdf/text/text_edit_fallback.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "src/pdf/document.h"
#include "src/pdf/incremental.h"
#include "src/pdf/signature_values.h"
#include "src/pdf/annotations/content_stream.h"
#include "src/pdf/annotations/resources.h"
#include "src/pdf/annotations/text_removal.h"
#include "src/pdf/text/unicode_text.h"
#include "src/pdf/winansi.h"

namespace kavro_desktop_lib::pdf::text {

namespace {

namespace ann = annotations;
using ann::Operation;
using ann::Operations;
using ann::real;

bool is_edit_font(QPDFObjectHandle f) {
  return f.isDictionary() && f.getKey("/Subtype").isNameAndEquals("/Type1") &&
         f.getKey("/BaseFont").isNameAndEquals("/Helvetica") && f.getKey("/Encoding").isNameAndEquals("/WinAnsiEncoding");
}

// The page's Helvetica for edited text: one added by an earlier edit when
// there is one, else a new font under the next free KavroEditF name.
std::string attach_edit_font(QPDF& pdf, QPDFObjectHandle page) {
  auto res = ann::page_resources_for_write(page);
  auto fonts = res.getKey("/Font");
  if (fonts.isDictionary()) {
    for (unsigned n = 1; n < 1000; ++n) {
      std::string name = "KavroEditF" + std::to_string(n);
      if (!fonts.hasKey("/" + name)) break;
      if (is_edit_font(fonts.getKey("/" + name))) return name;
    }
  }
  auto font = pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
  return ann::add_unique_resource(res, "/Font", "KavroEditF1", font);
}

void append_edit(Operations& ops, const TextEditPayload& e, const CoverColor& cover, const std::string& font) {
  float size = std::isnan(e.font_size) ? 6.0f : std::clamp(e.font_size, 6.0f, 96.0f);
  const double x = e.x, y = e.y, w = e.width, h = e.height;
  const double text_x = x + 1.5;
  const double step = 1.2 * size;
  if (cover) {
    const double hpad = std::max(0.12 * size, 1.5), tpad = std::max(0.18 * size, 1.5), bpad = std::max(0.22 * size, 1.5);
    ops.emplace_back("q");
    ops.emplace_back("rg", std::vector<QPDFObjectHandle>{real((*cover)[0]), real((*cover)[1]), real((*cover)[2])});
    ops.emplace_back("re", std::vector<QPDFObjectHandle>{real(x - hpad), real(y - bpad), real(w + 2 * hpad),
                                                         real(h + tpad + bpad)});
    ops.emplace_back("f");
    ops.emplace_back("Q");
  }
  auto c = ann::parse_hex_color(e.color);
  ops.emplace_back("q");
  ops.emplace_back("rg", std::vector<QPDFObjectHandle>{real(c.r), real(c.g), real(c.b)});
  ops.emplace_back("BT");
  ops.emplace_back("Tf", std::vector<QPDFObjectHandle>{ann::name(font), real(size)});

  // Lines: a CR before a LF belongs to the break; no line after a final break.
  std::vector<std::string> lines;
  size_t start = 0;
  const std::string& t = e.new_text;
  while (start < t.size()) {
    size_t nl = t.find('\n', start);
    std::string line = t.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (nl != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  double baseline = y + h - 0.82 * size - 1;
  for (const auto& line : lines) {
    if (is_blank(line)) {
      baseline -= step;
      continue;
    }
    ops.emplace_back("Td", std::vector<QPDFObjectHandle>{real(text_x), real(baseline)});
    // The writer escapes the literal once; the bytes are Windows-1252.
    ops.emplace_back("Tj", std::vector<QPDFObjectHandle>{QPDFObjectHandle::newString(to_winansi(line))});
    ops.emplace_back("Td", std::vector<QPDFObjectHandle>{real(-text_x), real(-baseline)});
    // Every line is drawn, below the box when it is shorter than the text:
    // dropping lines the user typed would be a silent partial edit.
    baseline -= step;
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
    for (const auto& e : edits) rects.push_back({e.x, e.y, e.x + e.width, e.y + e.height});
    ann::strip_text_in_page(*pdf, page, ops, rects, true);

    ops.insert(ops.begin(), Operation("q"));
    ops.emplace_back("Q");
    const std::string font = attach_edit_font(*pdf, page);
    for (size_t i = 0; i < edits.size(); ++i) append_edit(ops, edits[i], i < covers.size() ? covers[i] : CoverColor{}, font);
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
  auto edit = [&](QPDF& pdf) -> Status {
    KAVRO_TRY(drawn, draw_edits(&pdf, page_index, edits, covers));
    return ok_status();
  };
  // A signed file gets the edit as a revision of its own.
  KAVRO_TRY(auto updated, incremental::update_if_signed(path, edit));
  if (updated) return drawn ? replace_document(path, *updated) : ok_status();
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
  return replace_document(path, bytes);
}

}  // namespace kavro_desktop_lib::pdf::text
