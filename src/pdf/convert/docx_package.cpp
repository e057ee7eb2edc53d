/*
 * Turns pages of paragraphs, tables and pictures into the parts of a DOCX archive. The writer
 * stores the fixed parts in the ZIP when it is made; add_page then appends markup to a body string
 * and stores pictures at once, noting them in a relationships string. Both strings stay open until
 * finish() closes and stores them. The last page's size is kept between calls, because a section's
 * properties are written after its pages, not before. PDF font names pass through docx_font, and
 * text through xml_escape, before they reach the markup.
 */
#include "src/pdf/convert/docx_package.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "src/pdf/encoding/unicode_text.h"
#include "src/pdf/encoding/winansi.h"

namespace kavro_desktop_lib::pdf::convert {

namespace {

// Pictures are covered by the two extension defaults, so adding one needs no entry here; a picture
// part with another extension would need its own. The body has an Override because the plain "xml"
// default would not mark it as a Word document.
constexpr const char* kContentTypes =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Default Extension=\"png\" ContentType=\"image/png\"/>"
    "<Default Extension=\"jpeg\" ContentType=\"image/jpeg\"/>"
    "<Override PartName=\"/word/document.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
    "</Types>";

// The package's root relationship, from which a reader finds the body. Its target has to stay the
// name under which finish() stores that part.
constexpr const char* kRels =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"word/document.xml\"/></Relationships>";

// The run properties of text in `font` at `font_size`.
std::string run_properties(const std::string& font, double font_size) {
  std::string props;
  // A name that starts with "-" or "," yields an empty family; the style flags still count then,
  // and the typeface is left to the default.
  if (!font.empty()) {
    const DocxFont f = docx_font(font);
    if (!f.family.empty()) {
      const std::string name = xml_escape(f.family);
      props += "<w:rFonts w:ascii=\"" + name + "\" w:hAnsi=\"" + name + "\" w:cs=\"" + name + "\"/>";
    }
    if (f.bold) props += "<w:b/>";
    if (f.italic) props += "<w:i/>";
  }
  // Zero, negative and NaN sizes fail the first test and infinity the second; all of them leave
  // the default size.
  if (font_size > 0 && std::isfinite(font_size)) {
    // w:sz counts half points, so sizes round to the nearest half: 10.3 pt gives 20.6, written as
    // 21, which is 10.5 pt.
    long half_points = std::lround(std::clamp(font_size, 1.0, 1638.0) * 2);
    props += "<w:sz w:val=\"" + std::to_string(half_points) + "\"/>";
  }
  return props.empty() ? props : "<w:rPr>" + props + "</w:rPr>";
}

// Writes one paragraph by walking the text's bytes: plain bytes gather in `piece`, which becomes a
// run when the font changes, a break or tab comes, or the text ends. An empty text still yields an
// empty paragraph.
void append_runs(std::string& xml, const DocxParagraph& p) {
  xml += "<w:p>";
  std::string props = run_properties(p.font, p.font_size);
  std::string piece;
  // Escapes the gathered text as a whole, since xml_escape decodes UTF-8 and must see a
  // character's bytes together; a span should therefore begin on a character boundary. With
  // nothing gathered it writes no run, as when a span begins at byte 0. The preserve attribute
  // keeps spaces at a run's ends, which matter where a sentence is cut between two fonts.
  auto flush = [&] {
    if (piece.empty()) return;
    xml += "<w:r>" + props + "<w:t xml:space=\"preserve\">" + xml_escape(piece) + "</w:t></w:r>";
    piece.clear();
  };
  size_t span = 0;
  for (size_t i = 0; i < p.text.size(); ++i) {
    // The text so far is flushed before `props` changes, so it keeps its old font. For "ab cd"
    // with spans at 0 and 3, byte 0 takes the first font and byte 3 writes "ab " in it, then
    // switches. Of several spans beginning at or before this byte, the last one wins.
    if (span < p.spans.size() && p.spans[span].begin <= i) {
      flush();
      while (span + 1 < p.spans.size() && p.spans[span + 1].begin <= i) ++span;
      props = run_properties(p.spans[span].font, p.font_size);
      ++span;
    }
    const char c = p.text[i];
    // Breaks and tabs are elements of their own in a run, not characters of its text. A CR is
    // dropped, so CRLF gives a single break.
    if (c == '\n' || c == '\t') {
      flush();
      xml += "<w:r>" + props + (c == '\n' ? "<w:br/>" : "<w:tab/>") + "</w:r>";
    } else if (c != '\r') {
      piece += c;
    }
  }
  flush();
  xml += "</w:p>";
}

}  // namespace

// Works by cutting the name down in steps. "ABCDEF+TimesNewRomanPS-BoldMT" loses its tag, is found
// bold, is cut at the hyphen to "TimesNewRomanPS", loses "PS" and is then looked up as
// "TimesNewRoman", giving "Times New Roman".
DocxFont docx_font(const std::string& pdf_font_name) {
  std::string name = pdf_font_name;
  // A subset's tag: six capitals and "+".
  if (name.size() > 7 && name[6] == '+' &&
      std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; }))
    name.erase(0, 7);
  DocxFont f;
  // The search minds case, which is why "Semibold" is listed beside "Bold". It looks at the whole
  // name, so it must come before the style part is cut off.
  auto has = [&](const char* word) { return name.find(word) != std::string::npos; };
  f.bold = has("Bold") || has("Black") || has("Heavy") || has("Semibold") || has("Demi");
  f.italic = has("Italic") || has("Oblique") || has("Ital");
  std::string family = name.substr(0, name.find_first_of("-,"));
  // The longest suffix comes first: with "MT" tried before it, "PSMT" would leave a stray "PS".
  // One suffix at most is removed, and the length test keeps the family from becoming empty.
  for (const char* suffix : {"PSMT", "MT", "PS"})
    if (family.size() > std::strlen(suffix) && family.ends_with(suffix)) {
      family.resize(family.size() - std::strlen(suffix));
      break;
    }
  static const std::pair<const char*, const char*> standard[] = {
      {"Times", "Times New Roman"}, {"TimesNewRoman", "Times New Roman"}, {"Helvetica", "Arial"},
      {"Courier", "Courier New"},   {"CourierNew", "Courier New"},        {"Symbol", "Symbol"}};
  // The whole family has to match, so "HelveticaNeue" keeps its own name and is not turned into
  // Arial.
  for (const auto& [pdf, word] : standard)
    if (family == pdf) family = word;
  f.family = family;
  return f;
}

// Decodes to code points first, so the tests below see whole characters rather than bytes.
std::string xml_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text::utf8_to_u32(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // Not needed in a text node, but run_properties puts the result inside a quoted attribute.
      case '"': out += "&quot;"; break;
      default:
        // Surrogate code points are dropped as well. One forbidden character would make the whole
        // part ill-formed XML, so losing it is the smaller harm.
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE || c == 0xFFFF ||
            (c >= 0xD800 && c <= 0xDFFF))
          break;
        text::append_utf8(out, c);
    }
  }
  return out;
}

namespace {

// 914400 EMU to the inch, divided by 72 points.
constexpr long kEmuPerPoint = 12700;

// A page of the document in twips, and the area its margins leave for text
// in points: what a table or a picture is shrunk to fit. Word takes pages
// up to 22 inches a side; a larger one is scaled down whole.
struct PageFrame {
  // A4 portrait with margins of 2 cm, which leaves 481.9 by 728.5 points for content.
  long width = 11906, height = 16838, margin = 1134;
  double text_width() const { return double(width - 2 * margin) / 20.0; }
  double text_height() const { return double(height - 2 * margin) / 20.0; }
  // Compares rounded twips, not the points given: a page of 595.28 x 841.89 equals the default
  // frame, so such pages share a section.
  bool operator==(const PageFrame&) const = default;

  static PageFrame of(const DocxPageSize& size) {
    PageFrame f;
    // One unusable side is enough to fall back to A4; the other side is not kept.
    if (!(size.width > 0 && size.height > 0 && std::isfinite(size.width) && std::isfinite(size.height))) return f;
    constexpr double kMaxTwips = 31680, kMinTwips = 1440;
    const double w = size.width * 20, h = size.height * 20;
    // One factor for both sides keeps the proportions: 3168 x 1584 points are 63360 x 31680 twips,
    // halved to 31680 x 15840. The lower limit of one inch acts on each side alone, so a very
    // narrow page does change shape.
    const double scale = std::min(1.0, kMaxTwips / std::max(w, h));
    f.width = std::lround(std::clamp(w * scale, kMinTwips, kMaxTwips));
    f.height = std::lround(std::clamp(h * scale, kMinTwips, kMaxTwips));
    // A tenth of the shorter side at most, so the text area stays positive on the smallest page:
    // 1440 twips less twice 144 leaves 57.6 points. The fit factors of tables and pictures rely on
    // that.
    f.margin = std::min<long>(1134, std::min(f.width, f.height) / 10);
    return f;
  }
  std::string section_xml() const {
    const std::string m = std::to_string(margin);
    std::string xml = "<w:sectPr><w:pgSz w:w=\"" + std::to_string(width) + "\" w:h=\"" + std::to_string(height) + "\"";
    if (width > height) xml += " w:orient=\"landscape\"";
    return xml + "/><w:pgMar w:top=\"" + m + "\" w:right=\"" + m + "\" w:bottom=\"" + m + "\" w:left=\"" + m +
           "\" w:header=\"709\" w:footer=\"709\" w:gutter=\"0\"/></w:sectPr>";
  }
};

// Points to twips, with a floor of one point so that no column gets a zero width.
std::string twips(double points) { return std::to_string(std::lround(std::max(points, 1.0) * 20)); }

void append_table(std::string& xml, const DocxTable& t, const PageFrame& frame) {
  // A table without rows or without columns writes nothing at all.
  if (t.rows.empty() || t.column_widths.empty()) return;
  double total = 0;
  for (double w : t.column_widths) total += std::max(w, 1.0);
  // Shrinks but never widens. On A4, two columns of 400 points give 481.9 / 800, so each becomes
  // 240.95 points, or 4819 twips. The one-point floor on a column is the same here, in the grid
  // and in the cells, to keep their sums in step.
  const double fit = total > frame.text_width() ? frame.text_width() / total : 1.0;
  xml += "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/><w:tblBorders>";
  for (const char* side : {"top", "left", "bottom", "right", "insideH", "insideV"})
    xml += std::string("<w:") + side + " w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>";
  xml += "</w:tblBorders><w:tblLayout w:type=\"fixed\"/></w:tblPr><w:tblGrid>";
  for (double w : t.column_widths) xml += "<w:gridCol w:w=\"" + twips(std::max(w, 1.0) * fit) + "\"/>";
  xml += "</w:tblGrid>";
  const size_t columns = t.column_widths.size();
  for (size_t r = 0; r < t.rows.size(); ++r) {
    const auto& row = t.rows[r];
    const std::vector<size_t>* spans = r < t.spans.size() && !t.spans[r].empty() ? &t.spans[r] : nullptr;
    xml += "<w:tr>";
    // Cells cover the grid's columns left to right; the last one takes what
    // is left, so every row fills the grid.
    for (size_t c = 0, cell = 0; c < columns; ++cell) {
      // A span of 0 counts as 1, so `c` moves on at each turn and the loop ends. With four columns
      // and spans {1, 2}, the first cell covers one column and the second, being last, covers
      // three. Spans that overrun the grid are cut, and cells after the last column is filled are
      // not written.
      size_t span = spans && cell < spans->size() ? std::max<size_t>((*spans)[cell], 1) : 1;
      if (cell + 1 >= (spans ? spans->size() : columns)) span = columns - c;
      span = std::min(span, columns - c);
      double width = 0;
      for (size_t k = c; k < c + span; ++k) width += std::max(t.column_widths[k], 1.0);
      xml += "<w:tc><w:tcPr><w:tcW w:w=\"" + twips(width * fit) + "\" w:type=\"dxa\"/>";
      if (span > 1) xml += "<w:gridSpan w:val=\"" + std::to_string(span) + "\"/>";
      xml += "</w:tcPr>";
      // A table cell must contain a paragraph, so a cell missing from a short row is written with
      // an empty one.
      append_runs(xml, DocxParagraph{cell < row.size() ? row[cell] : std::string(), 0, {}, {}});
      xml += "</w:tc>";
      c += span;
    }
    xml += "</w:tr>";
  }
  xml += "</w:tbl>";
}

void append_picture(std::string& xml, const std::string& rel_id, size_t number, double width, double height,
                    const PageFrame& frame) {
  // The smallest of the three ratios applies to both sides, so a picture keeps its shape and is
  // never enlarged. On A4, 963.8 x 500 points halve to 481.9 x 250, or 6120130 x 3175000 EMU.
  double fit = std::min({1.0, frame.text_width() / std::max(width, 1.0), frame.text_height() / std::max(height, 1.0)});
  const std::string cx = std::to_string(std::lround(std::max(width * fit, 1.0) * kEmuPerPoint));
  const std::string cy = std::to_string(std::lround(std::max(height * fit, 1.0) * kEmuPerPoint));
  // The number comes from the writer's running picture count, which makes the drawing's id unique
  // within the document.
  const std::string id = std::to_string(number), name = "Immagine " + id;
  xml += "<w:p><w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\"><wp:extent cx=\"" + cx +
         "\" cy=\"" + cy + "\"/><wp:docPr id=\"" + id + "\" name=\"" + name +
         "\"/><a:graphic xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">"
         "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
         "<pic:pic xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:nvPicPr><pic:cNvPr id=\"" +
         id + "\" name=\"" + name + "\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"" + rel_id +
         "\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"" + cx +
         "\" cy=\"" + cy +
         "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData>"
         "</a:graphic></wp:inline></w:drawing></w:r></w:p>";
}

}  // namespace

// These two parts do not depend on the pages, so they can be stored at once. The `r` and `wp`
// prefixes declared on the root are used by append_picture, which declares `a` and `pic` itself.
DocxWriter::DocxWriter(zip::ZipWriter::Sink sink) : zip_(std::move(sink)) {
  zip_.add("[Content_Types].xml", kContentTypes);
  zip_.add("_rels/.rels", kRels);
  xml_ =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
      "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\"><w:body>";
  rels_ =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
}

void DocxWriter::add_page(const std::vector<DocxElement>& elements, const DocxPageSize& size) {
  const PageFrame frame = PageFrame::of(size);
  if (pages_++ > 0) {
    // A page of another size ends the section of the pages before it
    // (the paragraph that holds a section's properties closes it).
    const PageFrame before = PageFrame::of(size_);
    if (before == frame) xml_ += "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>";
    else xml_ += "<w:p><w:pPr>" + before.section_xml() + "</w:pPr></w:p>";
  }
  size_ = size;
  for (const auto& element : elements) {
    if (const auto* p = std::get_if<DocxParagraph>(&element)) {
      append_runs(xml_, *p);
    } else if (const auto* t = std::get_if<DocxTable>(&element)) {
      append_table(xml_, *t, frame);
    } else if (const auto* pic = std::get_if<DocxPicture>(&element)) {
      // Skipped before the counter moves, so picture numbers have no gaps and no relationship
      // points to an absent part.
      if (pic->bytes.empty()) continue;
      // One number ties together the stored file, the relationship and the drawing. The target is
      // relative to the body's folder, hence "word/" in the archive's name but not in the
      // relationship.
      const std::string n = std::to_string(++pictures_), rel_id = "rIdImg" + n;
      const std::string file = "media/image" + n + (pic->jpeg ? ".jpeg" : ".png");
      zip_.add("word/" + file, pic->bytes);
      rels_ += "<Relationship Id=\"" + rel_id +
               "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
               "Target=\"" + file + "\"/>";
      append_picture(xml_, rel_id, pictures_, pic->width, pic->height, frame);
    }
  }
}

// The last section's properties stand directly in the body, not in a paragraph as the earlier ones
// do. Without any page this gives an empty A4 document. It appends the closing tags, so call it
// once, after the last add_page.
std::string DocxWriter::finish() {
  xml_ += PageFrame::of(size_).section_xml() + "</w:body></w:document>";
  rels_ += "</Relationships>";
  zip_.add("word/document.xml", xml_);
  zip_.add("word/_rels/document.xml.rels", rels_);
  return zip_.finish();
}

// Pages beyond the end of `sizes` fall back to A4, and surplus sizes are ignored. No sink is
// given, so the bytes come back from finish().
std::string build_docx(const std::vector<std::vector<DocxElement>>& pages, const std::vector<DocxPageSize>& sizes) {
  DocxWriter docx;
  for (size_t i = 0; i < pages.size(); ++i) docx.add_page(pages[i], i < sizes.size() ? sizes[i] : DocxPageSize{});
  return docx.finish();
}

std::string build_docx(const std::vector<std::vector<DocxParagraph>>& pages) {
  std::vector<std::vector<DocxElement>> elements;
  elements.reserve(pages.size());
  // The iterator range converts each paragraph into a DocxElement as it is copied.
  for (const auto& page : pages) elements.emplace_back(page.begin(), page.end());
  return build_docx(elements);
}

}  // namespace kavro_desktop_lib::pdf::convert
