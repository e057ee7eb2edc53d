// Type 0 fonts over a TrueType program (a CIDFontType2 with Identity-H
// codes and a /ToUnicode CMap): text in any script, written as two-byte
// codes that readers draw with the program's glyphs and search and copy as
// the characters they stand for. Codes are handed out as characters are
// first met; finish() writes the maps and widths that cover them all.
// Serves the OCR layer's glyph-less font and watermark text that the
// standard fonts cannot carry.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace kavro_desktop_lib::pdf::type0_font {

struct Program {
  std::string base_font;             // "/GlyphLessFont", "/DejaVuSans", ...
  std::string truetype;              // embedded as /FontFile2; empty: not embedded
  QPDFObjectHandle descriptor;       // the /FontDescriptor entries but /FontFile2
  int default_width = 1000;          // /DW, in thousandths of the font size
  // The glyph that draws a character (embedded programs only; without it
  // codes are glyphs, /Identity) and a glyph's advance (without it every
  // code is default_width wide).
  std::function<unsigned(char32_t)> glyph;
  std::function<int(unsigned)> advance;
};

class Type0Font {
 public:
  // Adds the font's objects to `pdf`.
  Type0Font(QPDF& pdf, Program program);

  QPDFObjectHandle font() const { return type0_; }
  // The codes of `text` (UTF-8) as big-endian 16-bit CIDs; control
  // characters and invalid code points are left out.
  std::string encode(const std::string& text);
  // Writes the /ToUnicode CMap, the CIDToGIDMap and the /W widths for every
  // code handed out so far.
  void finish();

 private:
  Program program_;
  QPDFObjectHandle type0_, cid_font_, to_unicode_, cid_to_gid_;
  std::map<char32_t, unsigned> cids_;
  std::vector<char32_t> by_cid_{0};
};

}  // namespace kavro_desktop_lib::pdf::type0_font
