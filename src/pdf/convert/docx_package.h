// A minimal WordprocessingML package (what pdf2docx-convert writes):
// paragraphs, tables and pictures (PNG or JPEG parts) in the order given,
// each page at its own size (a page break between pages of one size, a
// section where the size changes), text escaped for XML, in a ZIP that
// word processors open.
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace kavro_desktop_lib::pdf::convert {

struct DocxParagraph {
  std::string text;       // UTF-8; LF starts a new line, TAB a tab
  double font_size = 0;   // points; 0 leaves the default
  std::string font;       // the PDF's font name ("ABCDEF+Times-Bold"); "" leaves the default
};

// A table: rows of cells (UTF-8, LF for a line break); each column's width
// in points. A row without spans has one cell per column; `spans[r]`, when
// given, holds how many columns each cell of row r covers (a title over the
// whole table is one cell).
struct DocxTable {
  std::vector<std::vector<std::string>> rows;
  std::vector<double> column_widths;
  std::vector<std::vector<size_t>> spans;
};

// A picture in its own paragraph, at its size on the page (points): the
// bytes of a PNG or, when `jpeg`, of a JPEG file.
struct DocxPicture {
  std::string bytes;
  double width = 0, height = 0;
  bool jpeg = false;
};

using DocxElement = std::variant<DocxParagraph, DocxTable, DocxPicture>;

// A page's size in points; 0 (or a page without one) is A4 portrait.
struct DocxPageSize {
  double width = 0, height = 0;
};

// Pages of elements to the DOCX bytes, page i at `sizes[i]` (held within
// what word processors accept).
std::string build_docx(const std::vector<std::vector<DocxElement>>& pages, const std::vector<DocxPageSize>& sizes = {});
// Pages of paragraphs only.
std::string build_docx(const std::vector<std::vector<DocxParagraph>>& pages);

// What Word is told of a PDF font name: its family (the subset tag and
// the style dropped, the standard fonts by the names Word knows) and
// whether it is bold or italic.
struct DocxFont {
  std::string family;
  bool bold = false, italic = false;
};
DocxFont docx_font(const std::string& pdf_font_name);

// Text for an XML text node: & < > " escaped, characters XML 1.0 forbids
// (controls other than TAB, LF, CR; U+FFFE, U+FFFF) dropped.
std::string xml_escape(const std::string& text);

}  // namespace kavro_desktop_lib::pdf::convert
