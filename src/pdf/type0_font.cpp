/*
 * Builds a composite font whose codes are handed out on demand. The constructor adds the font's
 * objects with empty map streams. encode() then gives each new character the next code, kept both
 * ways in cids_ and by_cid_, and finish() fills the streams and widths from by_cid_. Call finish()
 * after the last encode(): codes given out later are absent from the maps until it runs again,
 * which it may, since it replaces what it wrote before.
 */
#include "src/pdf/type0_font.h"

#include <algorithm>
#include <cstdio>

#include "src/pdf/winansi.h"

namespace kavro_desktop_lib::pdf::type0_font {

namespace {

using OH = QPDFObjectHandle;

// Above this many distinct characters every further one shares the last
// code (a page of OCR holds a few hundred).
constexpr unsigned kMaxCid = 0xFFFE;

void append_be16(std::string& out, unsigned v) {
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
  out.push_back(static_cast<char>(v & 0xFF));
}

std::string hex16(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", v & 0xFFFF);
  return buf;
}

// UTF-16BE of one code point, as hex digits.
std::string utf16_hex(char32_t c) {
  // Above U+FFFF the character becomes a surrogate pair: U+1F600 leaves 0xF600, whose top bits
  // give D83D and whose low ten bits give DE00.
  if (c < 0x10000) return hex16(unsigned(c));
  unsigned v = unsigned(c) - 0x10000;
  return hex16(0xD800 + (v >> 10)) + hex16(0xDC00 + (v & 0x3FF));
}

// Surrogates and values above U+10FFFF must stay out, as utf16_hex() could not write them as valid
// UTF-16.
bool drawable(char32_t c) { return c >= 0x20 && c != 0x7F && !(c >= 0xD800 && c <= 0xDFFF) && c <= 0x10FFFF; }

}  // namespace

Type0Font::Type0Font(QPDF& pdf, Program program) : program_(std::move(program)) {
  to_unicode_ = pdf.makeIndirectObject(OH::newStream(&pdf, std::string()));
  // The copy keeps the key changes below out of the caller's dictionary.
  OH descriptor = program_.descriptor.isDictionary() ? program_.descriptor.shallowCopy() : OH::newDictionary();
  descriptor.replaceKey("/Type", OH::newName("/FontDescriptor"));
  descriptor.replaceKey("/FontName", OH::newName(program_.base_font));
  OH cid_font = OH::parse(
      "<< /Type /Font /Subtype /CIDFontType2 /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> >>");
  cid_font.replaceKey("/BaseFont", OH::newName(program_.base_font));
  cid_font.replaceKey("/DW", OH::newInteger(program_.default_width));
  if (!program_.truetype.empty()) {
    OH file = OH::newStream(&pdf, program_.truetype);
    file.getDict().replaceKey("/Length1", OH::newInteger(static_cast<long long>(program_.truetype.size())));
    descriptor.replaceKey("/FontFile2", pdf.makeIndirectObject(file));
  }
  // The map stream needs both an embedded program and a glyph function. Otherwise cid_to_gid_
  // stays uninitialized, which is how finish() knows to skip it.
  if (!program_.truetype.empty() && program_.glyph) {
    cid_to_gid_ = pdf.makeIndirectObject(OH::newStream(&pdf, std::string()));
    cid_font.replaceKey("/CIDToGIDMap", cid_to_gid_);
  } else {
    cid_font.replaceKey("/CIDToGIDMap", OH::newName("/Identity"));
  }
  cid_font.replaceKey("/FontDescriptor", pdf.makeIndirectObject(descriptor));
  cid_font_ = pdf.makeIndirectObject(cid_font);
  OH type0 = OH::parse("<< /Type /Font /Subtype /Type0 /Encoding /Identity-H >>");
  type0.replaceKey("/BaseFont", OH::newName(program_.base_font));
  type0.replaceKey("/DescendantFonts", OH::newArray({cid_font_}));
  type0.replaceKey("/ToUnicode", to_unicode_);
  type0_ = pdf.makeIndirectObject(type0);
}

std::string Type0Font::encode(const std::string& text) {
  std::string codes;
  for (char32_t c : text::utf8_to_u32(text)) {
    if (!drawable(c)) continue;
    auto [it, added] = cids_.try_emplace(c, 0);
    // by_cid_ starts with a filler for code 0, so the first character gets 1: "ABA" becomes the
    // codes 1, 2, 1.
    if (added) {
      // The last push hands out 0xFFFE. After that new characters share this code, so codes still
      // fit two bytes, but they draw and copy as the character that took it first.
      if (by_cid_.size() <= kMaxCid) by_cid_.push_back(c);
      it->second = unsigned(by_cid_.size() - 1);
    }
    append_be16(codes, it->second);
  }
  return codes;
}

void Type0Font::finish() {
  std::string cmap =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  // At most 100 entries a section, as CMap readers expect.
  for (size_t first = 1; first < by_cid_.size(); first += 100) {
    // With 250 characters by_cid_ has 251 entries, and the sections hold 100, 100 and 50.
    size_t last = std::min(by_cid_.size(), first + 100);
    cmap += std::to_string(last - first) + " beginbfchar\n";
    for (size_t cid = first; cid < last; ++cid) cmap += "<" + hex16(unsigned(cid)) + "> <" + utf16_hex(by_cid_[cid]) + ">\n";
    cmap += "endbfchar\n";
  }
  cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  to_unicode_.replaceStreamData(cmap, OH::newNull(), OH::newNull());
  if (cid_to_gid_.isInitialized()) {
    std::string map;
    map.reserve(by_cid_.size() * 2);
    // The map is indexed by code, two bytes each, so unused code 0 still needs its entry or every
    // glyph would shift by one.
    append_be16(map, 0);
    for (size_t cid = 1; cid < by_cid_.size(); ++cid) append_be16(map, program_.glyph(by_cid_[cid]));
    cid_to_gid_.replaceStreamData(map, OH::newNull(), OH::newNull());
  }
  // Without both functions no /W is written and /DW sets the width of every code.
  if (program_.advance && program_.glyph && by_cid_.size() > 1) {
    // The codes run from 1 without gaps: one run of widths covers them.
    OH widths = OH::newArray();
    for (size_t cid = 1; cid < by_cid_.size(); ++cid)
      widths.appendItem(OH::newInteger(program_.advance(program_.glyph(by_cid_[cid]))));
    cid_font_.replaceKey("/W", OH::newArray({OH::newInteger(1), widths}));
  }
}

}  // namespace kavro_desktop_lib::pdf::type0_font
