// A minimal WordprocessingML package (what pdf2docx-convert writes):
// paragraphs, tables and pictures (PNG or JPEG parts) in the order given,
// each page at its own size (a page break between pages of one size, a
// section where the size changes), text escaped for XML, in a ZIP that
// word processors open.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "src/util/zip_writer.h"

namespace kavro_desktop_lib::pdf::convert {

// From byte `begin` of a paragraph's text on (to the next span), the text
// is set in `font` (a PDF font name).
struct DocxFontSpan {
  size_t begin = 0;
  std::string font;
};

struct DocxParagraph {
  std::string text;       // UTF-8; LF starts a new line, TAB a tab
  double font_size = 0;   // points; 0 leaves the default
  std::string font;       // the PDF's font name ("ABCDEF+Times-Bold"); "" leaves the default
  // Where the text changes font (a bold word in a plain line), ascending;
  // when given, each run takes its span's font instead of `font`.
  std::vector<DocxFontSpan> spans = {};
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

// A DOCX made page by page: each page's pictures go into the archive as
// the page is added (and may be dropped then), so a document of many
// pictures holds one page's at a time; the text of the body waits for
// finish(). With a sink the archive's bytes go there as they are made
// (ZipWriter), and a sink's exception leaves the writer spent.
class DocxWriter {
 public:
  explicit DocxWriter(zip::ZipWriter::Sink sink = {});
  // The next page, at `size` (held within what word processors accept).
  void add_page(const std::vector<DocxElement>& elements, const DocxPageSize& size = {});
  // The whole package, or "" when it went to the sink.
  std::string finish();

 private:
  zip::ZipWriter zip_;
  std::string xml_, rels_;
  size_t pages_ = 0, pictures_ = 0;
  DocxPageSize size_;  // the last page's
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
