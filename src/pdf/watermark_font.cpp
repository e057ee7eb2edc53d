/*
 * Turns a family name into a font object of the document. A standard name becomes a plain Type 1
 * dictionary; a family listed in kFaces has its face read from the font folder and embedded whole;
 * anything else, or a face that cannot be read, becomes Helvetica. The widths of an embedded face
 * come from its own tables, going from WinAnsi byte to Unicode, to glyph, to advance. The folder
 * setting is shared state behind a mutex.
 */
#include "src/pdf/watermark_font.h"

#include <cmath>
#include <cstdint>
#include <mutex>

#include <qpdf/QPDFObjectHandle.hh>

#include "src/pdf/winansi.h"
#include "src/util/fs_util.h"

namespace kavro_desktop_lib::pdf::annotations {

namespace {

using OH = QPDFObjectHandle;

constexpr std::string_view kStandardFonts[] = {
    "Courier",   "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique",
    "Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
    "Times-Roman", "Times-Bold",   "Times-Italic",      "Times-BoldItalic",
    "Symbol",    "ZapfDingbats"};

// The Windows families and the Debian faces that stand in for them.
struct Face {
  // Compared exactly, case included.
  std::string_view family;
  // Relative to watermark_font_dir().
  std::string_view file;
};
constexpr Face kFaces[] = {
    {"Arial", "liberation2/LiberationSans-Regular.ttf"},
    {"Arial-Bold", "liberation2/LiberationSans-Bold.ttf"},
    {"Arial-Italic", "liberation2/LiberationSans-Italic.ttf"},
    {"Arial-BoldItalic", "liberation2/LiberationSans-BoldItalic.ttf"},
    {"Georgia", "dejavu/DejaVuSerif.ttf"},
    {"Georgia-Bold", "dejavu/DejaVuSerif-Bold.ttf"},
    {"Georgia-Italic", "dejavu/DejaVuSerif-Italic.ttf"},
    {"Georgia-BoldItalic", "dejavu/DejaVuSerif-BoldItalic.ttf"},
    {"Verdana", "dejavu/DejaVuSans.ttf"},
    {"Verdana-Bold", "dejavu/DejaVuSans-Bold.ttf"},
    {"Verdana-Italic", "dejavu/DejaVuSans-Oblique.ttf"},
    {"Verdana-BoldItalic", "dejavu/DejaVuSans-BoldOblique.ttf"},
    {"Trebuchet", "dejavu/DejaVuSans.ttf"},
    {"Trebuchet-Bold", "dejavu/DejaVuSans-Bold.ttf"},
    {"Trebuchet-Italic", "dejavu/DejaVuSans-Oblique.ttf"},
    {"Trebuchet-BoldItalic", "dejavu/DejaVuSans-BoldOblique.ttf"},
    {"Impact", "dejavu/DejaVuSansCondensed-Bold.ttf"},
};

// Big-endian reads that answer 0 past the end, so a damaged face yields
// nonsense widths at worst, never a read out of bounds.
struct Reader {
  std::string_view d;
  uint32_t u8(size_t at) const { return at < d.size() ? static_cast<unsigned char>(d[at]) : 0; }
  // A read that straddles the end keeps the bytes that exist: at the last byte 0x12 it gives
  // 0x1200.
  uint32_t u16(size_t at) const { return u8(at) << 8 | u8(at + 1); }
  uint32_t u32(size_t at) const { return u16(at) << 16 | u16(at + 2); }
};

// Offset and length of a table, taken from the 16-byte directory records that follow the 12-byte
// header. A missing table and one that runs past the end of the data both give nothing.
std::optional<std::pair<size_t, size_t>> find_table(const Reader& r, std::string_view tag) {
  const uint32_t n = r.u16(4);
  for (uint32_t i = 0; i < n; ++i) {
    size_t rec = 12 + 16 * static_cast<size_t>(i);
    if (rec + 16 > r.d.size()) break;
    if (r.d.substr(rec, 4) == tag) {
      size_t off = r.u32(rec + 8), len = r.u32(rec + 12);
      // Subtracting instead of adding keeps the test right even where size_t is 32 bits and the
      // sum could wrap.
      if (off > r.d.size() || len > r.d.size() - off) return std::nullopt;
      return std::make_pair(off, len);
    }
  }
  return std::nullopt;
}

// Glyph of a character through a format 4 or format 12 subtable; 0 if none.
uint32_t glyph_of(const Reader& r, size_t sub, uint32_t ch) {
  const uint32_t format = r.u16(sub);
  if (format == 4) {
    const uint32_t seg2 = r.u16(sub + 6);
    // Four parallel arrays of seg2 bytes each, with two padding bytes after the first. The index i
    // below is a byte offset into them, hence its step of 2.
    const size_t ends = sub + 14, starts = ends + seg2 + 2, deltas = starts + seg2, ranges = deltas + seg2;
    for (uint32_t i = 0; i < seg2; i += 2) {
      // Segments are sorted by end code, so the first one that ends at or after the character is
      // the only candidate; if it starts later, the character lies in a gap.
      if (ch > r.u16(ends + i)) continue;
      const uint32_t start = r.u16(starts + i);
      if (ch < start) return 0;
      const uint32_t delta = r.u16(deltas + i), range = r.u16(ranges + i);
      // The sum wraps at 16 bits, which lets a delta act as negative: 0x41 with delta 0xFFE3 gives
      // 0x10024, so glyph 0x24.
      if (range == 0) return (ch + delta) & 0xFFFF;
      // The range offset counts from its own slot in the array, not from the start of the table. A
      // 0 found there means no glyph and must not have the delta added.
      const uint32_t g = r.u16(ranges + i + range + 2 * (ch - start));
      return g == 0 ? 0 : (g + delta) & 0xFFFF;
    }
    return 0;
  }
  if (format == 12) {
    const uint32_t groups = r.u32(sub + 12);
    // The group count comes from the font, so the size of the data also bounds the loop.
    for (uint32_t i = 0; i < groups && sub + 16 + 12ull * i < r.d.size(); ++i) {
      size_t g = sub + 16 + 12 * static_cast<size_t>(i);
      uint32_t lo = r.u32(g), hi = r.u32(g + 4);
      if (ch >= lo && ch <= hi) return r.u32(g + 8) + (ch - lo);
    }
  }
  return 0;
}

// Unicode of each WinAnsi byte (0 where the code page has none).
const std::array<char32_t, 256>& winansi_unicode() {
  // Filled once, on the first call. Scanning below U+2200 is enough, as the highest WinAnsi
  // character is the trade mark sign at U+2122.
  static const std::array<char32_t, 256> table = [] {
    std::array<char32_t, 256> t{};
    for (char32_t c = 0; c < 0x2200; ++c)
      if (auto b = text::winansi_byte(c)) t[*b] = c;
    return t;
  }();
  return table;
}

std::optional<std::string> read_whole(const std::string& path) {
  auto data = fs_util::read_file(path);
  if (!data.ok()) return std::nullopt;
  return std::move(data).value();
}

QPDFObjGen type1(QPDF& doc, std::string_view base) {
  OH f = OH::newDictionary();
  f.replaceKey("/Type", OH::newName("/Font"));
  f.replaceKey("/Subtype", OH::newName("/Type1"));
  f.replaceKey("/BaseFont", OH::newName("/" + std::string(base)));
  f.replaceKey("/Encoding", OH::newName("/WinAnsiEncoding"));
  return doc.makeIndirectObject(f).getObjGen();
}

std::mutex font_dir_mutex;
std::optional<std::string> font_dir_override;

}  // namespace

// Returns a copy made under the lock, so a later change of the folder cannot affect the caller's
// string.
std::string watermark_font_dir() {
  std::lock_guard<std::mutex> lock(font_dir_mutex);
  return font_dir_override.value_or("/usr/share/fonts/truetype");
}

// Passing nothing restores the default folder.
void set_watermark_font_dir_for_tests(std::optional<std::string> dir) {
  std::lock_guard<std::mutex> lock(font_dir_mutex);
  font_dir_override = std::move(dir);
}

// Only builds the path; whether the file exists shows when it is read.
std::optional<std::string> watermark_font_file(std::string_view family) {
  for (const auto& f : kFaces)
    if (f.family == family) return watermark_font_dir() + "/" + std::string(f.file);
  return std::nullopt;
}

// Widths of the codes 32 to 255 in thousandths of the em, code 32 first. Gives nothing if a needed
// table is missing, a count is zero or no usable character map is found.
std::optional<std::array<int, 224>> truetype_winansi_widths(std::string_view ttf) {
  Reader r{ttf};
  auto head = find_table(r, "head"), hhea = find_table(r, "hhea"), hmtx = find_table(r, "hmtx"),
       cmap = find_table(r, "cmap");
  if (!head || !hhea || !hmtx || !cmap) return std::nullopt;
  const uint32_t upem = r.u16(head->first + 18);
  const uint32_t metrics = r.u16(hhea->first + 34);
  // Zero here would mean a division by zero in the scaling and an index of metrics - 1 that wraps.
  if (upem == 0 || metrics == 0) return std::nullopt;
  // Prefer the Windows Unicode subtables, then the Unicode platform's.
  size_t sub = 0;
  int best = 0;
  const uint32_t nsub = r.u16(cmap->first + 2);
  for (uint32_t i = 0; i < nsub; ++i) {
    size_t rec = cmap->first + 4 + 8 * static_cast<size_t>(i);
    uint32_t platform = r.u16(rec), encoding = r.u16(rec + 2);
    size_t at = cmap->first + r.u32(rec + 4);
    uint32_t format = r.u16(at);
    if (format != 4 && format != 12) continue;
    // A full Unicode subtable beats one limited to U+FFFF. Between equal scores the first stays,
    // and a score of 0 is never taken.
    int score = platform == 3 && encoding == 10 ? 4 : platform == 3 && encoding == 1 ? 3 : platform == 0 ? 2 : 0;
    if (score > best) best = score, sub = at;
  }
  if (best == 0) return std::nullopt;
  auto advance = [&](uint32_t glyph) {
    // Glyphs beyond the last full metric share its advance: with 3 metrics, glyph 7 reads entry 2.
    uint32_t i = glyph < metrics ? glyph : metrics - 1;
    return r.u16(hmtx->first + 4 * static_cast<size_t>(i));
  };
  std::array<int, 224> out{};
  const auto& uni = winansi_unicode();
  for (int code = 32; code < 256; ++code) {
    // A byte without a character, or a character without a glyph, takes the width of glyph 0.
    uint32_t g = uni[code] ? glyph_of(r, sub, uni[code]) : 0;
    // An advance of 1139 in a face of 2048 units per em gives 556.
    out[code - 32] = static_cast<int>(std::lround(advance(g) * 1000.0 / upem));
  }
  return out;
}

// Each call adds new objects to the document, so a caller that needs the font more than once
// should keep the result.
QPDFObjGen watermark_font(QPDF& doc, std::string_view family) {
  for (auto s : kStandardFonts)
    if (s == family) return type1(doc, family);
  auto path = watermark_font_file(family);
  std::optional<std::string> data;
  if (path) data = read_whole(*path);
  // An unlisted family and an unreadable file both end here, so the caller gets a usable font
  // either way.
  if (!data) return type1(doc, "Helvetica");

  const std::string name = "/" + std::string(family);
  OH file = doc.newStream(*data);
  file.getDict().replaceKey("/Length1", OH::newInteger(static_cast<long long>(data->size())));

  OH desc = OH::newDictionary();
  desc.replaceKey("/Type", OH::newName("/FontDescriptor"));
  desc.replaceKey("/FontName", OH::newName(name));
  desc.replaceKey("/Flags", OH::newInteger(32));
  desc.replaceKey("/FontBBox", OH::parse("[-1000 -200 1000 800]"));
  desc.replaceKey("/ItalicAngle", OH::newInteger(0));
  desc.replaceKey("/Ascent", OH::newInteger(800));
  desc.replaceKey("/Descent", OH::newInteger(-200));
  desc.replaceKey("/CapHeight", OH::newInteger(700));
  desc.replaceKey("/StemV", OH::newInteger(80));
  desc.replaceKey("/FontFile2", file);
  OH desc_ref = doc.makeIndirectObject(desc);

  OH font = OH::newDictionary();
  font.replaceKey("/Type", OH::newName("/Font"));
  font.replaceKey("/Subtype", OH::newName("/TrueType"));
  font.replaceKey("/BaseFont", OH::newName(name));
  font.replaceKey("/Encoding", OH::newName("/WinAnsiEncoding"));
  font.replaceKey("/FontDescriptor", desc_ref);
  // Without /Widths a viewer spaces glyphs by guesswork; the face knows better.
  if (auto widths = truetype_winansi_widths(*data)) {
    // The range must agree with the array: 255 - 32 + 1 is its 224 entries. All three keys are
    // left out together when the tables cannot be read.
    font.replaceKey("/FirstChar", OH::newInteger(32));
    font.replaceKey("/LastChar", OH::newInteger(255));
    OH arr = OH::newArray();
    for (int w : *widths) arr.appendItem(OH::newInteger(w));
    font.replaceKey("/Widths", arr);
  }
  return doc.makeIndirectObject(font).getObjGen();
}

}  // namespace kavro_desktop_lib::pdf::annotations
