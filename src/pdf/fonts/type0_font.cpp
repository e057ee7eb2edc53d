/*
 * Builds a Type 0 font whose codes are handed out on demand and described afterwards. The
 * constructor creates the linked PDF objects with empty streams where contents depend on use, so
 * font() can be referenced before any text is encoded. encode() and glyph_code() both draw codes
 * from by_cid_, where a code is simply an index. finish() walks that list to fill in the maps,
 * widths and subset, so it must come after the last code is handed out.
 */
#include "src/pdf/fonts/type0_font.h"

#include <algorithm>
#include <cstdio>

#include "src/pdf/encoding/winansi.h"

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
  // Beyond the basic plane a surrogate pair is needed: U+1F600 leaves 0xF600, giving D83D and
  // DE00.
  if (c < 0x10000) return hex16(unsigned(c));
  unsigned v = unsigned(c) - 0x10000;
  return hex16(0xD800 + (v >> 10)) + hex16(0xDC00 + (v & 0x3FF));
}

bool drawable(char32_t c) { return c >= 0x20 && c != 0x7F && !(c >= 0xD800 && c <= 0xDFFF) && c <= 0x10FFFF; }

}  // namespace

Type0Font::Type0Font(QPDF& pdf, Program program) : program_(std::move(program)) {
  to_unicode_ = pdf.makeIndirectObject(OH::newStream(&pdf, std::string()));
  // The copy is shallow so that the keys replaced below do not change the caller's own dictionary.
  OH descriptor = program_.descriptor.isDictionary() ? program_.descriptor.shallowCopy() : OH::newDictionary();
  descriptor.replaceKey("/Type", OH::newName("/FontDescriptor"));
  descriptor.replaceKey("/FontName", OH::newName(program_.base_font));
  OH cid_font = OH::parse(
      "<< /Type /Font /Subtype /CIDFontType2 /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> >>");
  cid_font.replaceKey("/BaseFont", OH::newName(program_.base_font));
  cid_font.replaceKey("/DW", OH::newInteger(program_.default_width));
  if (!program_.truetype.empty()) {
    // A subset's program is known only at finish().
    OH file = OH::newStream(&pdf, program_.subset ? std::string() : program_.truetype);
    // For a subset this length is provisional; finish() sets it again from the bytes it embeds.
    file.getDict().replaceKey("/Length1", OH::newInteger(static_cast<long long>(program_.truetype.size())));
    file_ = pdf.makeIndirectObject(file);
    descriptor.replaceKey("/FontFile2", file_);
  }
  // Codes count up in order of first use, so an embedded face with a character lookup needs an
  // explicit map from code to glyph. With /Identity a reader takes the code itself as the glyph
  // number.
  if (!program_.truetype.empty() && program_.glyph) {
    cid_to_gid_ = pdf.makeIndirectObject(OH::newStream(&pdf, std::string()));
    cid_font.replaceKey("/CIDToGIDMap", cid_to_gid_);
  } else {
    cid_font.replaceKey("/CIDToGIDMap", OH::newName("/Identity"));
  }
  descriptor_ = pdf.makeIndirectObject(descriptor);
  cid_font.replaceKey("/FontDescriptor", descriptor_);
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
    // The 0 is a placeholder, replaced at once for a new character; a known one keeps its code. On
    // a fresh font "aba" becomes 0001 0002 0001.
    auto [it, added] = cids_.try_emplace(c, 0);
    if (added) it->second = add_code(program_.glyph ? program_.glyph(c) : 0, std::u32string(1, c));
    append_be16(codes, it->second);
  }
  return codes;
}

// The text is part of the key because /ToUnicode gives a code just one meaning: a glyph shown for
// two different texts needs two codes. This cache is separate from encode()'s, so the same
// character may hold one code from each.
std::string Type0Font::glyph_code(unsigned glyph, const std::u32string& text) {
  auto [it, added] = glyph_cids_.try_emplace({glyph, text}, 0);
  if (added) it->second = add_code(glyph, text);
  std::string code;
  append_be16(code, it->second);
  return code;
}

// Entry 0 exists from the start, so the first code is 1. Growth stops at 0xFFFF entries, which
// makes 0xFFFE the highest code and keeps each within two bytes; later requests then get that last
// code, with its glyph and text.
unsigned Type0Font::add_code(unsigned glyph, std::u32string text) {
  if (by_cid_.size() <= kMaxCid) by_cid_.push_back(Code{glyph, std::move(text)});
  return unsigned(by_cid_.size() - 1);
}

void Type0Font::finish() {
  std::string cmap =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  // Codes that show text; a cluster's further glyphs show none.
  std::vector<size_t> mapped;
  for (size_t cid = 1; cid < by_cid_.size(); ++cid)
    if (!by_cid_[cid].text.empty()) mapped.push_back(cid);
  // At most 100 entries a section, as CMap readers expect.
  for (size_t first = 0; first < mapped.size(); first += 100) {
    // With 250 mapped codes the sections hold 100, 100 and 50 entries, each announcing its own
    // count.
    size_t last = std::min(mapped.size(), first + 100);
    cmap += std::to_string(last - first) + " beginbfchar\n";
    for (size_t k = first; k < last; ++k) {
      std::string dst;
      // A cluster's characters are joined into one destination: f and i drawn as a ligature give
      // <00660069>.
      for (char32_t c : by_cid_[mapped[k]].text) dst += utf16_hex(c);
      cmap += "<" + hex16(unsigned(mapped[k])) + "> <" + dst + ">\n";
    }
    cmap += "endbfchar\n";
  }
  cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  to_unicode_.replaceStreamData(cmap, OH::newNull(), OH::newNull());
  if (cid_to_gid_.isInitialized()) {
    std::string map;
    map.reserve(by_cid_.size() * 2);
    // The map is indexed by position, two bytes a code, so code 0 needs its entry too: code 3 is
    // read from bytes 6 and 7.
    append_be16(map, 0);
    for (size_t cid = 1; cid < by_cid_.size(); ++cid) append_be16(map, by_cid_[cid].glyph);
    cid_to_gid_.replaceStreamData(map, OH::newNull(), OH::newNull());
  }
  if (program_.advance && program_.glyph && by_cid_.size() > 1) {
    // The codes run from 1 without gaps: one run of widths covers them.
    OH widths = OH::newArray();
    for (size_t cid = 1; cid < by_cid_.size(); ++cid) widths.appendItem(OH::newInteger(program_.advance(by_cid_[cid].glyph)));
    cid_font_.replaceKey("/W", OH::newArray({OH::newInteger(1), widths}));
  }
  if (program_.subset && file_.isInitialized()) {
    // Glyph 0 goes in first so that the subset is also asked for the missing glyph. The list
    // follows code order and can repeat a glyph that has several codes.
    std::vector<unsigned> glyphs{0};
    for (size_t cid = 1; cid < by_cid_.size(); ++cid) glyphs.push_back(by_cid_[cid].glyph);
    std::string bytes = program_.subset(glyphs);
    if (bytes.empty()) bytes = program_.truetype;  // the face whole rather than no glyphs
    file_.getDict().replaceKey("/Length1", OH::newInteger(static_cast<long long>(bytes.size())));
    file_.replaceStreamData(bytes, OH::newNull(), OH::newNull());
    // A subset's name carries a tag of six capitals, drawn from its glyphs.
    unsigned long long h = 1469598103934665603ull;
    // The hash depends on glyph numbers and their order, so equal lists give equal tags; the
    // unsigned product wraps harmlessly. Each remainder by 26 then picks a letter, 0 for A and 25
    // for Z.
    for (unsigned g : glyphs) h = (h ^ g) * 1099511628211ull;
    std::string tag;
    for (int i = 0; i < 6; ++i, h /= 26) tag.push_back(static_cast<char>('A' + h % 26));
    const std::string name = "/" + tag + "+" + program_.base_font.substr(program_.base_font.starts_with("/") ? 1 : 0);
    // The Type 0 font, its descendant and the descriptor must agree on the name. The handles are
    // copies, but they refer to the same dictionaries.
    for (OH o : {type0_, cid_font_}) o.replaceKey("/BaseFont", OH::newName(name));
    descriptor_.replaceKey("/FontName", OH::newName(name));
  }
}

}  // namespace kavro_desktop_lib::pdf::type0_font
