#include "src/pdf/convert/docx_package.h"

#include <algorithm>
#include <cmath>

#include "src/pdf/text/unicode_text.h"
#include "src/pdf/winansi.h"
#include "src/zip_writer.h"

namespace kavro_desktop_lib::pdf::convert {

namespace {

constexpr const char* kContentTypes =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/word/document.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
    "</Types>";

constexpr const char* kRels =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"word/document.xml\"/></Relationships>";

void append_runs(std::string& xml, const DocxParagraph& p) {
  std::string props;
  if (p.font_size > 0 && std::isfinite(p.font_size)) {
    long half_points = std::lround(std::clamp(p.font_size, 1.0, 1638.0) * 2);
    props = "<w:rPr><w:sz w:val=\"" + std::to_string(half_points) + "\"/></w:rPr>";
  }
  xml += "<w:p>";
  std::string piece;
  auto flush = [&] {
    if (piece.empty()) return;
    xml += "<w:r>" + props + "<w:t xml:space=\"preserve\">" + xml_escape(piece) + "</w:t></w:r>";
    piece.clear();
  };
  for (char c : p.text) {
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

std::string xml_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text::utf8_to_u32(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE || c == 0xFFFF ||
            (c >= 0xD800 && c <= 0xDFFF))
          break;
        text::append_utf8(out, c);
    }
  }
  return out;
}

std::string build_docx(const std::vector<std::vector<DocxParagraph>>& pages) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
  for (size_t i = 0; i < pages.size(); ++i) {
    if (i > 0) xml += "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>";
    for (const auto& p : pages[i]) append_runs(xml, p);
  }
  xml += "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/>"
         "<w:pgMar w:top=\"1134\" w:right=\"1134\" w:bottom=\"1134\" w:left=\"1134\" w:header=\"709\" "
         "w:footer=\"709\" w:gutter=\"0\"/></w:sectPr></w:body></w:document>";
  zip::ZipWriter zip;
  zip.add("[Content_Types].xml", kContentTypes);
  zip.add("_rels/.rels", kRels);
  zip.add("word/document.xml", xml);
  return zip.finish();
}

}  // namespace kavro_desktop_lib::pdf::convert
