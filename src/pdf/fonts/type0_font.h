// Type 0 fonts over a TrueType program (a CIDFontType2 with Identity-H
// codes and a /ToUnicode CMap): text in any script, written as two-byte
// codes that readers draw with the program's glyphs and search and copy as
// the characters they stand for. Codes are handed out as characters are
// first met; finish() writes the maps and widths that cover them all.
// Serves the OCR layer's glyph-less font and every shaped line the system
// draws (shaped_text.h), whose codes name glyphs with the text they show.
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
  // When set, finish() embeds what it answers for the glyphs the codes use
  // instead of `truetype` whole (glyph numbers kept), under a subset tag.
  std::function<std::string(const std::vector<unsigned>& glyphs)> subset;
};

class Type0Font {
 public:
  // Adds the font's objects to `pdf`.
  Type0Font(QPDF& pdf, Program program);

  QPDFObjectHandle font() const { return type0_; }
  // The codes of `text` (UTF-8) as big-endian 16-bit CIDs; control
  // characters and invalid code points are left out.
  std::string encode(const std::string& text);
  // The code of a shaped glyph showing `text` (its cluster's characters,
  // empty for the further glyphs of a cluster): one code per distinct pair.
  std::string glyph_code(unsigned glyph, const std::u32string& text);
  // Writes the /ToUnicode CMap, the CIDToGIDMap and the /W widths for every
  // code handed out so far.
  void finish();

 private:
  struct Code {
    unsigned glyph;
    std::u32string text;
  };
  unsigned add_code(unsigned glyph, std::u32string text);

  Program program_;
  QPDFObjectHandle type0_, cid_font_, descriptor_, file_, to_unicode_, cid_to_gid_;
  std::map<char32_t, unsigned> cids_;
  std::map<std::pair<unsigned, std::u32string>, unsigned> glyph_cids_;
  std::vector<Code> by_cid_{Code{0, {}}};
};

}  // namespace kavro_desktop_lib::pdf::type0_font
