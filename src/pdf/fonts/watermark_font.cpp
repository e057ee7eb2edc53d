/*
 * Turns a family name into a single-byte WinAnsi font in a document, or into the path of a face
 * for callers that embed it themselves. watermark_font() tries the standard names first, then an
 * embedded face from kFaces, and falls back to Helvetica. The path lookups also cover the standard
 * names, through their look-alikes. All paths start at one directory, shared under a mutex and
 * read afresh on each lookup, so an override takes effect at once.
 */
#include "src/pdf/fonts/watermark_font.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <mutex>

#include <qpdf/QPDFObjectHandle.hh>

#include "src/pdf/fonts/truetype_metrics.h"
#include "src/pdf/encoding/winansi.h"
#include "src/util/fs_util.h"

namespace kavro_desktop_lib::pdf::annotations {

namespace {

using OH = QPDFObjectHandle;

// Matched exactly, style suffix included. Symbol and ZapfDingbats have no entry in either face
// table, so truetype_face_file() answers nothing for them.
constexpr std::string_view kStandardFonts[] = {
    "Courier",   "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique",
    "Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
    "Times-Roman", "Times-Bold",   "Times-Italic",      "Times-BoldItalic",
    "Symbol",    "ZapfDingbats"};

// The Windows families and the Debian faces that stand in for them.
struct Face {
  std::string_view family;
  // Relative to watermark_font_dir(), which is joined on at lookup.
  std::string_view file;
};
// Each style is its own entry, and no style is derived from another: "Impact-Bold" is not listed,
// so watermark_font() draws it in Helvetica.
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

// The Liberation faces that look like the standard fonts and share their
// widths.
constexpr Face kStandardLookAlikes[] = {
    {"Helvetica", "liberation2/LiberationSans-Regular.ttf"},
    {"Helvetica-Bold", "liberation2/LiberationSans-Bold.ttf"},
    {"Helvetica-Oblique", "liberation2/LiberationSans-Italic.ttf"},
    {"Helvetica-BoldOblique", "liberation2/LiberationSans-BoldItalic.ttf"},
    {"Times-Roman", "liberation2/LiberationSerif-Regular.ttf"},
    {"Times-Bold", "liberation2/LiberationSerif-Bold.ttf"},
    {"Times-Italic", "liberation2/LiberationSerif-Italic.ttf"},
    {"Times-BoldItalic", "liberation2/LiberationSerif-BoldItalic.ttf"},
    {"Courier", "liberation2/LiberationMono-Regular.ttf"},
    {"Courier-Bold", "liberation2/LiberationMono-Bold.ttf"},
    {"Courier-Oblique", "liberation2/LiberationMono-Italic.ttf"},
    {"Courier-BoldOblique", "liberation2/LiberationMono-BoldItalic.ttf"},
};

// The fixed metrics every embedded watermark face is described with.
OH fixed_descriptor_entries() {
  return OH::parse(
      "<< /Flags 32 /FontBBox [-1000 -200 1000 800] /ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 "
      "/StemV 80 >>");
}

// Unicode of each WinAnsi byte (0 where the code page has none).
const std::array<char32_t, 256>& winansi_unicode() {
  static const std::array<char32_t, 256> table = [] {
    // The scan stops at 0x2200 because the code page's highest character is the trademark sign,
    // U+2122. Should two characters give the same byte, the higher one stays.
    std::array<char32_t, 256> t{};
    for (char32_t c = 0; c < 0x2200; ++c)
      if (auto b = text::winansi_byte(c)) t[*b] = c;
    return t;
  }();
  return table;
}

// A failed read becomes an empty optional, which watermark_font() treats like an unknown family.
std::optional<std::string> read_whole(const std::string& path) {
  auto data = fs_util::read_file(path);
  if (!data.ok()) return std::nullopt;
  return std::move(data).value();
}

// No descriptor, widths or font program are written: viewers supply the standard fonts themselves.
QPDFObjGen type1(QPDF& doc, std::string_view base) {
  OH f = OH::newDictionary();
  f.replaceKey("/Type", OH::newName("/Font"));
  f.replaceKey("/Subtype", OH::newName("/Type1"));
  f.replaceKey("/BaseFont", OH::newName("/" + std::string(base)));
  f.replaceKey("/Encoding", OH::newName("/WinAnsiEncoding"));
  return doc.makeIndirectObject(f).getObjGen();
}

// Guards font_dir_override, which may be replaced while another thread builds a path.
std::mutex font_dir_mutex;
std::optional<std::string> font_dir_override;

}  // namespace

// Returns a copy made under the lock, so a later override cannot change a string the caller holds.
std::string watermark_font_dir() {
  std::lock_guard<std::mutex> lock(font_dir_mutex);
  return font_dir_override.value_or("/usr/share/fonts/truetype");
}

// An empty optional restores the system directory.
void set_watermark_font_dir_for_tests(std::optional<std::string> dir) {
  std::lock_guard<std::mutex> lock(font_dir_mutex);
  font_dir_override = std::move(dir);
}

// Looks up the name only; whether the file exists shows when it is read.
std::optional<std::string> watermark_font_file(std::string_view family) {
  for (const auto& f : kFaces)
    if (f.family == family) return watermark_font_dir() + "/" + std::string(f.file);
  return std::nullopt;
}

std::optional<std::array<int, 224>> truetype_winansi_widths(std::string_view ttf) {
  auto face = truetype::Metrics::read(ttf);
  if (!face) return std::nullopt;
  std::array<int, 224> out{};
  const auto& uni = winansi_unicode();
  // Slot 0 is code 32, so "A" (65) lands in slot 33. A code without a Unicode value, or whose
  // character the face lacks, takes the width of glyph 0.
  for (int code = 32; code < 256; ++code) out[code - 32] = face->advance(uni[code] ? face->glyph(uni[code]) : 0);
  return out;
}

// Each call adds new objects and embeds the whole file again, so a caller drawing repeatedly with
// one family should keep the returned id.
QPDFObjGen watermark_font(QPDF& doc, std::string_view family) {
  for (auto s : kStandardFonts)
    if (s == family) return type1(doc, family);
  auto path = watermark_font_file(family);
  std::optional<std::string> data;
  if (path) data = read_whole(*path);
  // Covers both an unlisted family and a listed one whose file cannot be read, so the caller gets
  // a usable font either way.
  if (!data) return type1(doc, "Helvetica");

  // The font goes by the family asked for, not the file's face: /Arial names the bytes of
  // LiberationSans-Regular. /BaseFont and /FontName must carry the same name.
  const std::string name = "/" + std::string(family);
  OH file = doc.newStream(*data);
  file.getDict().replaceKey("/Length1", OH::newInteger(static_cast<long long>(data->size())));

  OH desc = OH::newDictionary();
  desc.replaceKey("/Type", OH::newName("/FontDescriptor"));
  desc.replaceKey("/FontName", OH::newName(name));
  for (auto& [key, value] : fixed_descriptor_entries().ditems()) desc.replaceKey(key, value);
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
    // The range must match the array: codes 32 to 255 are the 224 widths, in order. When the face
    // cannot be parsed all three keys are left out together.
    font.replaceKey("/FirstChar", OH::newInteger(32));
    font.replaceKey("/LastChar", OH::newInteger(255));
    OH arr = OH::newArray();
    for (int w : *widths) arr.appendItem(OH::newInteger(w));
    font.replaceKey("/Widths", arr);
  }
  return doc.makeIndirectObject(font).getObjGen();
}

// Unlike watermark_font(), this gives standard names a file too: "Helvetica" leads to
// LiberationSans-Regular, for callers that need a real font program.
std::optional<std::string> truetype_face_file(std::string_view family) {
  if (auto own = watermark_font_file(family)) return own;
  for (const auto& f : kStandardLookAlikes)
    if (f.family == family) return watermark_font_dir() + "/" + std::string(f.file);
  return std::nullopt;
}

// Always yields a path, though not a promise that the file exists. The fallback is the first
// look-alike, so that entry must stay the regular sans face; "Symbol" ends up there.
std::string watermark_unicode_face_file(std::string_view family) {
  return truetype_face_file(family).value_or(watermark_font_dir() + "/" + std::string(kStandardLookAlikes[0].file));
}

}  // namespace kavro_desktop_lib::pdf::annotations
