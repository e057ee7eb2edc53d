// The searchable layer that OCR adds to a page: each recognised line as
// invisible text (render mode 3), a text object of its own, on one baseline
// in one size, its words placed and scaled over where they stand on the
// page as shown and one space apart, so that text readers join them into
// the line, on top of the page's own content, which stays as it was. Lines
// are written in the order given (the recogniser's reading order, column
// by column), and the lines of one block share one size, so that readers
// that group lines by geometry read each column as one block.
//
// The text is set in a glyph-less font (Type 0 over a CIDFontType2, Identity
// encoding, a /ToUnicode CMap): every character recognised, in any script,
// searches and copies as itself. The document gets one such font for all
// its pages. Used by the OCR process.
#pragma once

#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "src/pdf/fonts/type0_font.h"

namespace kavro_desktop_lib::pdf::ocr_layer {

// One word and where it starts and ends along its line, in points on the
// page as shown (origin bottom-left, y up).
struct Word {
  std::string text;  // UTF-8
  double left = 0, right = 0;
};

// One recognised line: its words left to right, its box, and its baseline
// from (x0, y0) to (x1, y1), all in points on the page as shown; its type
// size (the height from descenders to ascenders; 0: the box's height) and
// the block of the page it belongs to.
struct Line {
  std::vector<Word> words;
  double left = 0, bottom = 0, right = 0, top = 0;
  double baseline_x0 = 0, baseline_y0 = 0, baseline_x1 = 0, baseline_y1 = 0;
  double size = 0;
  int block = 0;
};

// The document's glyph-less font: a Type 0 font (type0_font.h) whose
// every character is one blank glyph half an em wide.
class GlyphlessFont {
 public:
  // `font_program`: a TrueType whose glyph 1 is blank and half an em wide
  // (Tesseract's pdf.ttf), embedded as the font's /FontFile2; empty leaves
  // the font unembedded (readers still search and copy it).
  GlyphlessFont(QPDF& pdf, const std::string& font_program);

  QPDFObjectHandle font() const { return font_.font(); }
  // The codes of `text` (UTF-8) as a string of big-endian 16-bit CIDs.
  std::string encode(const std::string& text) { return font_.encode(text); }
  // Writes the CMaps for every code handed out so far.
  void finish() { font_.finish(); }

  // Width of one code in thousandths of the font size.
  static constexpr int kAdvance = 500;

 private:
  type0_font::Type0Font font_;
};

// Appends the lines to `page` (a page object of `font`'s document) in
// `font`. A line is written level when levelling moves its baseline by no
// more than a tenth of its size at either end (a straight scan's baselines
// come with a pixel or two of fitted slope); a skewed line keeps its slope,
// all its words on its one transform. A page without words is left
// untouched.
void add_text_layer(QPDF& pdf, QPDFObjectHandle page, const std::vector<Line>& lines, GlyphlessFont& font);

}  // namespace kavro_desktop_lib::pdf::ocr_layer
