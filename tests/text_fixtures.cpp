/*
 * Builds sample PDFs for text tests in three ways: by running groff or Chromium, by writing
 * content streams with shared helper fonts, and by writing them with TrueType subsets cut here
 * from system faces. The hand-written pages go through the same steps: new document, font
 * resources, a content string, add_page, save, and the path comes back. Where a subset font is
 * used it must be built before the content, because building it fixes the character codes that the
 * content then shows. Companion functions give the expected lines or words from the same constants
 * the pages are drawn from, and words_of splits text for both drawing and comparing.
 */
#include "tests/text_fixtures.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <iostream>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "src/pdf/content/content_stream.h"
#include "src/pdf/encoding/unicode_text.h"
#include "src/pdf/fonts/watermark_font.h"
#include "src/pdf/encoding/winansi.h"
#include "tests/content_stream_fixtures.h"
#include "tests/pdf_fixtures.h"

namespace kavro_test {

namespace t = kavro_desktop_lib::pdf::text;

// The source is left beside the output as path + ".ms". Both names stand in single quotes in the
// shell command, so spaces are fine but the path must hold no single quote. The -t flag runs the
// tbl preprocessor, so `ms` may contain tables. A failing groff aborts the test program, unlike
// browser_html_pdf, which returns an empty string.
std::string groff_ms_pdf(const std::string& path, const std::string& ms) {
  std::string ms_path = path + ".ms";
  write_bytes(ms_path, ms);
  auto r = run_command({"sh", "-c", "groff -t -ms -Tpdf '" + ms_path + "' > '" + path + "' 2>/dev/null"});
  if (r.exit_code != 0) {
    std::cerr << "groff failed: " << r.err << std::endl;
    std::abort();
  }
  return path;
}

std::string groff_pdf(const std::string& path) {
  return groff_ms_pdf(path,
                      ".TL\nAnnual Report of the Society\n.AU\nMaria Rossi\n.PP\n"
                      "The society met twelve times during the year. Attendance grew steadily, and the treasurer "
                      "reported a modest surplus that will fund the new library shelves.\n.PP\n"
                      "Members are reminded that subscriptions fall due in January. Late payments delay the "
                      "newsletter.\n.IP 1.\nFirst item of the list\n.IP 2.\nSecond item of the list\n");
}

std::string browser_pdf(const std::string& dir, const std::string& path) {
  return browser_html_pdf(dir, path,
                          "<h1>Quarterly Report</h1><p>The quick brown fox jumps over the lazy dog. Revenue grew by "
                          "twelve percent in the third quarter, while costs stayed flat.</p>"
                          "<p>Citt\xc3\xa0, perch\xc3\xa9, na\xc3\xafve \xe2\x80\x94 accented words survive.</p>");
}

std::string browser_html_pdf(const std::string& dir, const std::string& path, const std::string& body) {
  std::string html = dir + "/page.html";
  // The charset declaration is needed because `body` is written as raw UTF-8 bytes; without it
  // accented letters could be decoded in another encoding.
  write_bytes(html, "<html><head><meta charset='utf-8'></head><body style=\"font-family: 'Liberation Serif'\">" + body +
                        "</body></html>");
  auto r = run_command({"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-pdf-header-footer",
                        "--user-data-dir=" + dir + "/profile", "--print-to-pdf=" + path, "file://" + html});
  if (r.exit_code != 0) return "";
  return path;
}

// Draws a shaded title, a three-line paragraph and two bullet items. Bullet and item text are
// separate text objects on one baseline, 14 points apart, so a reader has to join them by
// position.
std::string office_pdf(const std::string& path) {
  auto q = new_pdf();
  QPDFObjGen font = kavro_desktop_lib::pdf::annotations::watermark_font(*q, "Arial");
  QPDFObjGen bold = kavro_desktop_lib::pdf::annotations::watermark_font(*q, "Arial-Bold");
  auto res = QPDFObjectHandle::parse("<< /Font << >> >>");
  res.getKey("/Font").replaceKey("/F1", q->getObject(font));
  res.getKey("/Font").replaceKey("/F2", q->getObject(bold));
  // Converts to WinAnsi first and escapes afterwards, so the escaping sees the very bytes that end
  // up between the parentheses.
  auto lit = [](const std::string& s) {
    return "(" + kavro_desktop_lib::pdf::annotations::escape_pdf_string(t::to_winansi(s)) + ")";
  };
  std::string c;
  // The q/Q pair confines the grey fill colour to the box; without it the title drawn next would
  // be grey too.
  c += "q 0.9 0.9 0.9 rg 56 735 500 30 re f Q\n";
  // A negative number in a TJ array widens the gap: -20 at 16 points moves the next string right
  // by 20 / 1000 * 16 = 0.32 points. The word space is a real character in the second string, not
  // made by this shift.
  c += "BT /F2 16 Tf 1 0 0 1 62 745 Tm [" + lit("Meeting") + " -20 " + lit(" minutes") + "] TJ ET\n";
  const char* para[] = {"The committee approved the budget for the", "coming year after a long discussion about",
                        "travel costs and the new office lease."};
  double y = 700;
  for (const char* line : para) {
    std::string s = line;
    // Halving by bytes is fine here because the lines are plain ASCII; a UTF-8 sequence could be
    // cut in two. The split usually falls inside a word, so the pieces must be joined without a
    // space.
    size_t mid = s.size() / 2;
    c += "BT /F1 11 Tf 1 0 0 1 56 " + std::to_string(y) + " Tm [" + lit(s.substr(0, mid)) + " -15 " +
         lit(s.substr(mid)) + "] TJ ET\n";
    y -= 13.5;
  }
  // Extra space sets the list off from the paragraph: the lines stand at 700, 686.5 and 673, the
  // loop leaves y at 659.5, and the bullets follow at 645.5 and 632.
  y -= 14;
  for (const char* item : {"Approve the minutes", "Elect a new secretary"}) {
    c += "BT /F1 11 Tf 1 0 0 1 66 " + std::to_string(y) + " Tm " + lit("\xe2\x80\xa2") + " Tj ET\n";
    c += "BT /F1 11 Tf 1 0 0 1 80 " + std::to_string(y) + " Tm " + lit(item) + " Tj ET\n";
    y -= 13.5;
  }
  add_page(*q, c, res);
  save(*q, path);
  return path;
}

namespace {

struct SectionLine {
  // Here F1 is the bold face and F2 the regular one, the reverse of office_pdf and
  // office_report_pdf.
  const char* font;  // resource name
  double size, x, y;
  const char* text;
};
// In reading order from the top of the page. Lines of one paragraph are 13.5 to 14 points apart or
// less, and headings get a wider gap. Keep the texts ASCII, because office_section_pdf halves them
// by bytes.
const SectionLine kSection[] = {
    {"F1", 18, 56.8, 760, "Introduzione al progetto"},
    {"F2", 11, 56.8, 738, "Il progetto nasce per rendere semplice la lettura dei documenti"},
    {"F2", 11, 56.8, 724.5, "di ogni giorno, con strumenti chiari e veloci per tutti gli uffici."},
    {"F1", 13, 56.8, 706, "Scopo del piano"},
    {"F2", 11, 56.8, 690, "Ridurre il tempo speso a cercare le informazioni nelle pagine."},
    {"F2", 11, 56.8, 676.5, "Migliorare la qualita delle copie conservate negli archivi."},
    {"F1", 13, 56.8, 658, "Risultati attesi"},
    {"F2", 11, 56.8, 642, "Un flusso di lavoro piu ordinato e meno errori di battitura."},
};

// Big-endian reads and writes of a TrueType file.
uint32_t be(const std::string& d, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<unsigned char>(d.at(at + i));
  return v;
}
void put(std::string& d, uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) d += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The glyph of a character through the face's (3,1) format 4 cmap.
uint32_t glyph_for(const std::string& ttf, size_t cmap, char32_t ch) {
  for (uint32_t i = 0, n = be(ttf, cmap + 2, 2); i < n; ++i) {
    size_t rec = cmap + 4 + 8 * i;
    if (be(ttf, rec, 2) != 3 || be(ttf, rec + 2, 2) != 1) continue;
    size_t sub = cmap + be(ttf, rec + 4, 4);
    const uint32_t seg2 = be(ttf, sub + 6, 2);
    // Four parallel arrays of seg2 bytes follow the 14-byte header; the extra 2 skips the padding
    // word between the end codes and the start codes.
    const size_t ends = sub + 14, starts = ends + seg2 + 2, deltas = starts + seg2, ranges = deltas + seg2;
    for (uint32_t k = 0; k < seg2; k += 2) {
      // Segments are sorted by end code, so the first one ending at or after ch is the sole
      // candidate. If it starts after ch, the character lies in a gap.
      if (ch > be(ttf, ends + k, 2)) continue;
      const uint32_t first = be(ttf, starts + k, 2), delta = be(ttf, deltas + k, 2), range = be(ttf, ranges + k, 2);
      if (ch < first) return 0;
      // The sum wraps at 16 bits, which lets a delta act as a negative number: 0x41 + 0xFFE3 =
      // 0x10024, masked to glyph 0x24.
      if (range == 0) return (ch + delta) & 0xFFFF;
      // A nonzero range is a byte distance counted from the position of its own entry, not from
      // the start of the subtable.
      uint32_t g = be(ttf, ranges + k + range + 2 * (ch - first), 2);
      return g == 0 ? 0 : (g + delta) & 0xFFFF;
    }
  }
  return 0;
}

// A subset of a TrueType face as office suites embed one: glyph 0 and one
// glyph per character of `chars` (code k + 1 shows chars[k]), a (1,0) cmap
// of those codes, hinting tables kept. `advances` gets each code's advance
// in thousandths of an em.
std::string truetype_subset(const std::string& ttf, const std::u32string& chars, std::vector<int>& advances) {
  std::map<std::string, std::pair<size_t, size_t>> tables;
  // Directory entries are 16 bytes from offset 12: tag, checksum, offset, length.
  for (uint32_t i = 0, n = be(ttf, 4, 2); i < n; ++i)
    tables[ttf.substr(12 + 16 * i, 4)] = {be(ttf, 12 + 16 * i + 8, 4), be(ttf, 12 + 16 * i + 12, 4)};
  const size_t head = tables.at("head").first, loca = tables.at("loca").first, glyf = tables.at("glyf").first,
               hmtx = tables.at("hmtx").first, hhea = tables.at("hhea").first;
  const bool long_loca = be(ttf, head + 50, 2) == 1;
  const uint32_t em = be(ttf, head + 18, 2), metrics = be(ttf, hhea + 34, 2);
  // The short form of loca stores offsets divided by two, hence the doubling.
  auto offset = [&](uint32_t g) { return long_loca ? be(ttf, loca + 4 * g, 4) : 2 * be(ttf, loca + 2 * g, 2); };
  std::vector<uint32_t> glyphs{0};
  for (char32_t c : chars) glyphs.push_back(glyph_for(ttf, tables.at("cmap").first, c));

  std::string new_glyf, new_loca, new_hmtx;
  for (size_t k = 0; k < glyphs.size(); ++k) {
    const uint32_t g = glyphs[k];
    put(new_loca, static_cast<uint32_t>(new_glyf.size()), 4);
    // loca has one entry more than there are glyphs, so g + 1 is valid for the last one too. Equal
    // offsets mean a glyph without outline, such as the space, and give empty data.
    std::string data = ttf.substr(glyf + offset(g), offset(g + 1) - offset(g));
    // A negative contour count marks a composite, which refers to other glyphs by their old
    // numbers.
    if (!data.empty() && static_cast<int16_t>(be(data, 0, 2)) < 0) std::abort();  // composites would need their parts
    new_glyf += data;
    while (new_glyf.size() % 4) new_glyf += '\0';
    // Glyphs past the last full metric share its advance and have just a side bearing in the array
    // behind the full entries. The new table writes a full pair for each glyph, which is why
    // hhea's metric count becomes the glyph count below.
    const uint32_t m = std::min(g, metrics - 1);
    const uint32_t advance = be(ttf, hmtx + 4 * m, 2);
    put(new_hmtx, advance, 2);
    put(new_hmtx, g < metrics ? be(ttf, hmtx + 4 * g + 2, 2) : be(ttf, hmtx + 4 * metrics + 2 * (g - metrics), 2), 2);
    // Glyph 0 is skipped so that advances[0] belongs to code 1. The division truncates: 1139 units
    // in an em of 2048 give 556.
    if (k > 0) advances.push_back(static_cast<int>(advance * 1000 / em));
  }
  // The closing entry marks where the last glyph ends. Offsets are written in the long form, so
  // head must be patched to say so.
  put(new_loca, static_cast<uint32_t>(new_glyf.size()), 4);
  std::string cmap;
  put(cmap, 0, 2), put(cmap, 1, 2), put(cmap, 1, 2), put(cmap, 0, 2), put(cmap, 12, 4);  // one (1,0) subtable
  put(cmap, 0, 2), put(cmap, 262, 2), put(cmap, 0, 2);                                    // format 0
  // Code and glyph number are equal, since glyphs were numbered in the order of `chars`; unused
  // codes show glyph 0.
  for (uint32_t code = 0; code < 256; ++code) cmap += static_cast<char>(code < glyphs.size() ? code : 0);
  auto patched = [&](const char* tag, size_t at, uint32_t v, int bytes) {
    std::string t = ttf.substr(tables.at(tag).first, tables.at(tag).second);
    for (int i = 0; i < bytes; ++i) t[at + i] = static_cast<char>((v >> (8 * (bytes - 1 - i))) & 0xFF);
    return t;
  };
  // The map also sorts the tags, and a table directory must list them in ascending order.
  std::map<std::string, std::string> out = {
      {"cmap", cmap},
      {"glyf", new_glyf},
      {"head", patched("head", 50, 1, 2)},
      {"hhea", patched("hhea", 34, static_cast<uint32_t>(glyphs.size()), 2)},
      {"hmtx", new_hmtx},
      {"loca", new_loca},
      {"maxp", patched("maxp", 4, static_cast<uint32_t>(glyphs.size()), 2)},
  };
  // Copied glyphs keep their instructions, which may rely on these tables. A face without hinting
  // may lack them, so absence is accepted. The tag "cvt " includes its trailing space.
  for (const char* keep : {"cvt ", "fpgm", "prep"})
    if (tables.count(keep)) out[keep] = ttf.substr(tables.at(keep).first, tables.at(keep).second);
  std::string font;
  put(font, 0x00010000, 4), put(font, static_cast<uint32_t>(out.size()), 2);
  uint32_t selector = 0;
  while ((2u << selector) <= out.size()) ++selector;
  // Search fields of the directory header, from the largest power of two not above the table
  // count. With 10 tables the selector is 3, giving 16 << 3 = 128, 3 and 160 - 128 = 32.
  put(font, 16u << selector, 2), put(font, selector, 2), put(font, static_cast<uint32_t>(out.size() * 16 - (16u << selector)), 2);
  size_t at = 12 + 16 * out.size();
  std::string body;
  for (const auto& [tag, data] : out) {
    font += tag;
    uint32_t sum = 0;
    std::string padded = data;
    while (padded.size() % 4) padded += '\0';
    for (size_t i = 0; i < padded.size(); i += 4) sum += be(padded, i, 4);
    // The checksum is the wrapping sum of 32-bit words over the padded data, while the recorded
    // length is the unpadded size. Padding keeps the next table's offset a multiple of 4.
    put(font, sum, 4), put(font, static_cast<uint32_t>(at + body.size()), 4), put(font, static_cast<uint32_t>(data.size()), 4);
    body += padded;
  }
  return font + body;
}

// A subset font as office suites write one: the glyphs of the characters of
// `used` only, codes 1 .. n in the order of first use, /Widths and a
// /ToUnicode CMap for those codes alone, under a subset name. `encode`
// gets the codes of each character.
QPDFObjectHandle subset_font(QPDF& q, const char* face_file, const char* subset_name, const std::string& used,
                             std::map<char32_t, char>& encode) {
  std::u32string chars;
  for (char32_t c : kavro_desktop_lib::pdf::text::utf8_to_u32(used))
    if (!encode.count(c)) {
      chars += c;
      encode[c] = static_cast<char>(chars.size());
    }
  // The system's faces, whatever folder a test gave the watermark fonts.
  auto face = read_bytes(std::string("/usr/share/fonts/truetype/") + face_file);
  std::vector<int> advances;
  std::string program = truetype_subset(face, chars, advances);
  auto file = q.newStream(program);
  file.getDict().replaceKey("/Length1", QPDFObjectHandle::newInteger(static_cast<long long>(program.size())));
  // Flag 4 declares the font symbolic. Together with the absence of an /Encoding, this makes
  // readers look codes up directly in the font's own (1,0) cmap.
  auto desc = QPDFObjectHandle::parse(
      "<< /Type /FontDescriptor /Flags 4 /FontBBox [-1000 -300 2000 1000] /ItalicAngle 0 /Ascent 905 /Descent -212 "
      "/CapHeight 700 /StemV 80 >>");
  desc.replaceKey("/FontName", QPDFObjectHandle::newName(std::string("/") + subset_name));
  desc.replaceKey("/FontFile2", file);
  auto widths = QPDFObjectHandle::newArray();
  // One width per code from /FirstChar 1 to /LastChar, in the same order as the codes.
  for (int w : advances) widths.appendItem(QPDFObjectHandle::newInteger(w));
  std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Adobe-Identity-UCS def /CMapType 2 def\n"
      "1 begincodespacerange <00> <FF> endcodespacerange\n" + std::to_string(chars.size()) + " beginbfchar\n";
  char buf[32];
  for (size_t k = 0; k < chars.size(); ++k) {
    // The second number is a single UTF-16 unit, so this holds for characters up to U+FFFF.
    std::snprintf(buf, sizeof buf, "<%02X> <%04X>\n", static_cast<unsigned>(k + 1), static_cast<unsigned>(chars[k]));
    cmap += buf;
  }
  cmap += "endbfchar\nendcmap CMapName currentdict /CMap defineresource pop end end\n";
  auto font = QPDFObjectHandle::parse("<< /Type /Font /Subtype /TrueType /FirstChar 1 >>");
  font.replaceKey("/BaseFont", QPDFObjectHandle::newName(std::string("/") + subset_name));
  font.replaceKey("/LastChar", QPDFObjectHandle::newInteger(static_cast<long long>(chars.size())));
  font.replaceKey("/Widths", widths);
  font.replaceKey("/FontDescriptor", q.makeIndirectObject(desc));
  font.replaceKey("/ToUnicode", q.newStream(cmap));
  return q.makeIndirectObject(font);
}

}  // namespace

std::vector<std::string> office_section_lines() {
  std::vector<std::string> out;
  for (const auto& l : kSection) out.push_back(l.text);
  return out;
}

// The codes carry no meaning as letters, so the text can be recovered just through /ToUnicode.
std::string office_section_pdf(const std::string& path) {
  auto q = new_pdf();
  std::map<std::string, std::string> used;
  // All text of a font is collected first, because its subset has to cover each line shown with
  // it.
  for (const auto& l : kSection) used[l.font] += l.text;
  std::map<std::string, std::map<char32_t, char>> codes;
  auto res = QPDFObjectHandle::parse("<< /Font << >> >>");
  res.getKey("/Font").replaceKey(
      "/F1", subset_font(*q, "liberation2/LiberationSans-Bold.ttf", "BAAAAA+LiberationSans-Bold", used["F1"], codes["F1"]));
  res.getKey("/Font").replaceKey(
      "/F2", subset_font(*q, "liberation2/LiberationSans-Regular.ttf", "CAAAAA+LiberationSans", used["F2"], codes["F2"]));
  // Must run after the subset_font calls that fill `codes`; at() throws for a character the font
  // was not built with. "In" in F1 becomes <0102>, as those are its first two characters. Hex
  // strings need no escaping of low codes or parentheses.
  auto hex = [&](const std::string& font, const std::string& text) {
    std::string out = "<";
    char buf[4];
    for (char32_t c : t::utf8_to_u32(text)) {
      std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned char>(codes[font].at(c)));
      out += buf;
    }
    return out + ">";
  };
  std::string c;
  for (const auto& l : kSection) {
    std::string text = l.text;
    // Kerned like the suites' TJ arrays: the line in two strings.
    size_t mid = text.size() / 2;
    c += std::string("BT /") + l.font + " " + std::to_string(l.size) + " Tf 1 0 0 1 " + std::to_string(l.x) + " " +
         std::to_string(l.y) + " Tm [" + hex(l.font, text.substr(0, mid)) + " -12 " + hex(l.font, text.substr(mid)) +
         "] TJ ET\n";
  }
  add_page(*q, c, res);
  save(*q, path);
  return path;
}

namespace {

const char* kLeftColumn =
    "The first column opens the report with the results of the spring survey among the members of the "
    "association. Most of them asked for longer opening hours and a quieter reading room on the second floor. "
    "The board will answer these requests at the next general meeting in the autumn.";
const char* kRightColumn =
    "The second column describes the budget of the coming year in some detail. Heating and cleaning remain "
    "the largest costs, while the new shelves for the library were paid by a private donation. A small reserve "
    "is kept for repairs of the roof and the windows.";

// Lines of at most `width` characters, broken at spaces.
std::vector<std::string> wrap(const std::string& text, size_t width) {
  std::vector<std::string> lines;
  std::string line;
  for (const auto& word : words_of(text)) {
    // The 1 is the space that would join the word to the line.
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

// Gives the whole left column before the right one, which is reading order and not the order in
// which office_report_pdf draws the lines.
std::vector<std::string> office_report_column_words() {
  auto words = words_of(kLeftColumn);
  for (auto& w : words_of(kRightColumn)) words.push_back(w);
  return words;
}

std::string office_report_pdf(const std::string& path) {
  auto q = new_pdf();
  QPDFObjGen font = kavro_desktop_lib::pdf::annotations::watermark_font(*q, "Arial");
  QPDFObjGen bold = kavro_desktop_lib::pdf::annotations::watermark_font(*q, "Arial-Bold");
  auto res = QPDFObjectHandle::parse("<< /Font << >> >>");
  res.getKey("/Font").replaceKey("/F1", q->getObject(font));
  res.getKey("/Font").replaceKey("/F2", q->getObject(bold));
  auto lit = [](const std::string& s) {
    return "(" + kavro_desktop_lib::pdf::annotations::escape_pdf_string(t::to_winansi(s)) + ")";
  };
  auto text_at = [&](const std::string& f, double size, double x, double y, const std::string& s) {
    return "BT /" + f + " " + std::to_string(size) + " Tf 1 0 0 1 " + std::to_string(x) + " " + std::to_string(y) + " Tm " +
           lit(s) + " Tj ET\n";
  };
  // Page 1: the columns' lines interleave in the content, as they stand.
  std::string c = text_at("F2", 18, 56, 760, "Report of the Association");
  auto left = wrap(kLeftColumn, 44), right = wrap(kRightColumn, 44);
  // Runs to the longer column, and the checks inside let the shorter one end early. Both columns
  // share baselines: 720, 707, 694 and so on.
  for (size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
    double y = 720 - 13.0 * double(i);
    if (i < left.size()) c += text_at("F1", 10, 56, y, left[i]);
    if (i < right.size()) c += text_at("F1", 10, 316, y, right[i]);
  }
  add_page(*q, c, res);

  // Page 2: a table of three columns and four rows, a picture, a caption.
  std::string t = text_at("F2", 14, 56, 760, "Listino della frutta");
  // Column edges, with the last one closing the table: three columns need four vertical rules.
  const double xs[] = {56, 206, 356, 506}, top = 730, row_h = 20;
  const char* cells[4][3] = {{"Prodotto", "Prezzo (\xe2\x82\xac)", "Quantit\xc3\xa0"},
                             {"Mele", "2,50", "120"},
                             {"Pere", "3,10", "80"},
                             {"Uva", "4,00", "45"}};
  t += "0 0 0 rg\n";
  // Rules are thin filled rectangles, not strokes, shifted by half their 0.5 thickness to be
  // centred on the row edge. Four rows need five of them, 450 wide to span 56 to 506.
  for (int r = 0; r <= 4; ++r) t += "56 " + std::to_string(top - row_h * r - 0.25) + " 450 0.5 re f\n";
  for (double x : xs) t += std::to_string(x - 0.25) + " " + std::to_string(top - 4 * row_h) + " 0.5 80 re f\n";
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 3; ++k) t += text_at(r == 0 ? "F2" : "F1", 10, xs[k] + 4, top - row_h * r - 14, cells[r][k]);
  // The matrix scales the unit square of the image to 120 by 80 points with its lower left corner
  // at 56, 560. Its top at 640 stays below the table's bottom edge at 650.
  t += "q 120 0 0 80 56 560 cm /Im1 Do Q\n";
  t += text_at("F1", 10, 56, 540, "Figura 1: la frutta del mercato");
  // A copy, so that adding /XObject leaves the dictionary given to page 1 alone; the fonts are
  // still shared.
  auto res2 = res.shallowCopy();
  std::string pixels;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 24; ++x) pixels += std::string{char(x * 10), char(y * 15), char(200)};
  auto image = QPDFObjectHandle::newStream(q.get(), pixels);
  image.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  image.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  image.getDict().replaceKey("/Width", QPDFObjectHandle::newInteger(24));
  image.getDict().replaceKey("/Height", QPDFObjectHandle::newInteger(16));
  image.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
  image.getDict().replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
  res2.replaceKey("/XObject", QPDFObjectHandle::parse("<< >>"));
  res2.getKey("/XObject").replaceKey("/Im1", q->makeIndirectObject(image));
  add_page(*q, t, res2);
  save(*q, path);
  return path;
}

// Text is normalized before splitting, so expected and extracted text compare in the same form.
// Runs of white space produce no empty words, and blank input gives an empty list.
std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (char32_t c : t::utf8_to_u32(t::normalize_run_text(text))) {
    if (t::is_white_space(c)) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      t::append_utf8(cur, c);
    }
  }
  // The last word has no white space after it to trigger the push in the loop.
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// Pages count from 1, and giving the same number as first and last limits the output to that page.
// pdftotext runs in its default layout mode and writes to standard output. The exit code is not
// passed on, so a failed run is not told apart from a page without text.
std::string pdftotext_raw(const std::string& path, int page) {
  return run_command({"pdftotext", "-q", "-f", std::to_string(page), "-l", std::to_string(page), path, "-"}).out;
}

}  // namespace kavro_test
