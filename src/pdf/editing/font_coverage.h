// Which characters a page's font can draw with a glyph of its own, and the
// codes that draw them. An in-place edit sets the characters its font has in
// that font and the others in a fallback font, so a letter that an embedded
// subset lacks never becomes a missing-glyph box.
//
// The codes come from the font's /ToUnicode CMap (what the producer says
// each code shows) or, without one, from a WinAnsi or standard encoding (or
// the built-in one of a standard Symbol or ZapfDingbats font). A
// simple font also needs a width above 0 for the code in its /Widths: a
// subset's /Widths covers only the glyphs it holds; without /Widths only the
// fourteen standard fonts count as holding them. Fonts of other kinds
// (a Type 0 font not in Identity-H, a symbolic font without /ToUnicode)
// cover nothing, so their edits go to the fallback font whole.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <qpdf/QPDFObjectHandle.hh>

namespace kavro_desktop_lib::pdf::text {

class FontCoverage {
 public:
  // The coverage of a font dictionary; nothing covered when it is not one.
  static FontCoverage of(QPDFObjectHandle font);

  // The bytes that show `c` in this font, or nothing when it has no glyph for it.
  std::optional<std::string> code_of(char32_t c) const;
  bool empty() const { return codes_.empty(); }

 private:
  std::unordered_map<char32_t, std::string> codes_;
};

// The single-character mappings of a ToUnicode CMap (bfchar and bfrange):
// code bytes -> character. Mappings to more than one character (ligatures)
// are left out; malformed parts are skipped.
std::map<std::string, char32_t> parse_to_unicode(std::string_view cmap);

}  // namespace kavro_desktop_lib::pdf::text
