// The layout of one page for the Word export: from the page's text line
// segments, its drawn rules and its pictures to what the document holds, in
// reading order (columns read whole, within the bands that a title, table
// or picture across them cuts): paragraphs built from blocks of lines that
// stand under one another (never across columns), ending where a line stops
// short of its column or a new item starts; tables where rules draw a grid
// or where short cells line up in columns over several lines; and pictures
// where they stand. A paragraph starts at a first line set in, a wider
// line step than its size's lines take, an item's marker or after a
// heading (a line in another size or weight); a word ending in a full stop
// never starts one. A paragraph whose last line runs its column's full
// width goes on at the top of the next column, or page (a running header
// and footer, each read as one paragraph, between). A paragraph's runs
// follow the fonts its characters are drawn in; a form field's value reads
// on the line of its label, after it.
// Pure functions of plain data; the converter program reads the page with
// PDFium and writes the package.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/pdf/convert/docx_package.h"

namespace kavro_desktop_lib::pdf::convert::docx_layout {

// A rectangle in page points, y up.
struct Box {
  double left = 0, bottom = 0, right = 0, top = 0;
  double width() const { return right - left; }
  double height() const { return top - bottom; }
  double center_x() const { return (left + right) / 2; }
  double center_y() const { return (bottom + top) / 2; }
};

// One segment of a text line (the runs of a line that no column gap parts).
struct Segment {
  std::string text;  // UTF-8, one line
  Box box;
  double baseline = 0;
  double font_size = 0;
  std::string font;  // the PDF font name of its first character
  bool field = false;  // a form field's value: the page's text holds no characters of it
  bool label = false;  // a field's value set right after the text left of it on its line (its label)
};

// One character of the page's text in the text's own order; spaces and
// line ends included (those PDFium adds have no box: `boxed` false).
struct Glyph {
  char32_t code = 0;
  Box box;
  bool boxed = false;
  double baseline = 0;
  bool column_gap_before = false;  // a column gap of its line ends here (column_gaps)
  uint32_t font = 0;               // its font: an index into PageContent::fonts
};

// A picture of the page with the bytes of its PNG or JPEG file.
struct Picture {
  Box box;
  std::string bytes;
  bool jpeg = false;
};

struct PageContent {
  std::vector<Segment> segments;  // from the top of the page down (join_text_lines order)
  std::vector<Glyph> glyphs;      // what table cells are read from, and where segments part at column gaps
  std::vector<Box> rules;         // drawn lines and thin filled bars
  std::vector<Picture> pictures;
  std::vector<std::string> fonts;  // the PDF font names the glyphs are set in
  std::vector<Segment> fields;     // the values of the page's form fields, where their widgets stand
};

// A page laid out: its elements in reading order, with the paragraphs a
// page break may part: the body's last, when its last line runs the full
// width of its column (only a footer under it), and the body's first, when
// its first line is neither set in nor an item's (only a running header
// over it).
struct PageFlow {
  std::vector<DocxElement> elements;
  std::optional<size_t> open_end, open_start;
};
PageFlow lay_out_page(PageContent page);
// The page's elements in reading order (lay_out_page's).
std::vector<DocxElement> layout_page(PageContent page);

// Joins the paragraph that opens `after` onto the one that ends `before`
// when the first goes on into the second (one font and size): a paragraph
// that runs over a page's end, its footer and the next page's header
// between, is one again. True when joined.
bool join_over_page_break(PageFlow& before, PageFlow& after);

}  // namespace kavro_desktop_lib::pdf::convert::docx_layout
