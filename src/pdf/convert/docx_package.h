// A minimal WordprocessingML package (what pdf2docx-convert writes):
// paragraphs, tables and pictures (PNG parts) in the order given, a page
// break between pages, text escaped for XML, in a ZIP that word processors
// open.
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace kavro_desktop_lib::pdf::convert {

struct DocxParagraph {
  std::string text;       // UTF-8; LF starts a new line, TAB a tab
  double font_size = 0;   // points; 0 leaves the default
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

// A picture in its own paragraph, at its size on the page (points).
struct DocxPicture {
  std::string png;
  double width = 0, height = 0;
};

using DocxElement = std::variant<DocxParagraph, DocxTable, DocxPicture>;

// Pages of elements to the DOCX bytes.
std::string build_docx(const std::vector<std::vector<DocxElement>>& pages);
// Pages of paragraphs only.
std::string build_docx(const std::vector<std::vector<DocxParagraph>>& pages);

// Text for an XML text node: & < > " escaped, characters XML 1.0 forbids
// (controls other than TAB, LF, CR; U+FFFE, U+FFFF) dropped.
std::string xml_escape(const std::string& text);

}  // namespace kavro_desktop_lib::pdf::convert
