// Watermarks in every script, judged by tools of their own: pdftotext reads
// the typed (logical) text back, pdffonts finds every face embedded as a
// subset with a /ToUnicode, no drawn code names the missing glyph, and the
// render has the proportions pango-view (HarfBuzz and fontconfig on their
// own) gives the same text; Arabic letters are drawn joined.
#include <gtest/gtest.h>

#include <regex>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <set>
#include <sstream>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "annot_fixtures.h"
#include "content_stream_fixtures.h"
#include "pdf_fixtures.h"
#include "src/pdf/content/content_stream.h"
#include "src/pdf/annotations/flatten.h"
#include "src/pdf/fonts/shaped_text.h"
#include "src/pdf/text/text_read.h"
#include "src/pdf/pages/watermark.h"

using namespace kavro_desktop_lib::pdf::annotations;
using namespace kavro_test;
namespace shaped = kavro_desktop_lib::pdf::shaped_text;

namespace {

WatermarkRequest request(const std::string& in, const std::string& out, const std::string& text) {
  WatermarkRequest r;
  r.path = in, r.output_path = out, r.text = text;
  r.font_size = 40, r.opacity = 1, r.rotation = 0, r.color = "#000000", r.position = "center";
  r.font_family = "Helvetica";
  return r;
}

// Width over height of the box of the dark pixels.
double ink_aspect(const Image& im) {
  int x0 = im.width, y0 = im.height, x1 = -1, y1 = -1;
  for (int y = 0; y < im.height; ++y)
    for (int x = 0; x < im.width; ++x) {
      const uint8_t* p = &im.pixels[(size_t(y) * im.width + x) * im.channels];
      if (p[0] + p[1] + p[2] > 3 * 128) continue;
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
  if (x1 < 0) return 0;
  return double(x1 - x0 + 1) / double(y1 - y0 + 1);
}

// Every glyph the page's Type 0 fonts draw, through their CIDToGIDMap.
std::vector<unsigned> drawn_glyphs(const std::string& pdf) {
  QPDF q;
  q.processFile(pdf.c_str());
  auto page = QPDFPageDocumentHelper(q).getAllPages().at(0).getObjectHandle();
  auto fonts = page.getKey("/Resources").getKey("/Font");
  auto ops = decode_page_content(page);
  std::vector<unsigned> glyphs;
  if (!ops.ok()) return glyphs;
  std::string map;
  for (auto op : *ops) {
    if (op.op == "Tf") {
      auto f = fonts.getKey(op.operands.at(0).getName());
      if (!f.getKey("/DescendantFonts").isArray()) {
        map.clear();
        continue;
      }
      auto cid = f.getKey("/DescendantFonts").getArrayItem(0).getKey("/CIDToGIDMap");
      map.clear();
      if (cid.isStream()) {
        auto buf = cid.getStreamData(qpdf_dl_generalized);
        map.assign(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
      }
    }
    if (op.op != "TJ") continue;
    for (auto item : op.operands.at(0).aitems()) {
      if (!item.isString()) continue;
      const std::string codes = item.getStringValue();
      for (size_t i = 0; i + 1 < codes.size(); i += 2) {
        const size_t cid = (size_t(uint8_t(codes[i])) << 8) | uint8_t(codes[i + 1]);
        glyphs.push_back(2 * cid + 1 < map.size() ? (unsigned(uint8_t(map[2 * cid])) << 8) | uint8_t(map[2 * cid + 1]) : 0);
      }
    }
  }
  return glyphs;
}

// Text without whitespace or the bidi embedding marks pdftotext puts around
// right-to-left words (U+202A..U+202E), which also moves a space next to them.
std::string bare(std::string s) {
  s = std::regex_replace(s, std::regex("\xe2\x80[\xaa-\xae]"), "");
  return std::regex_replace(s, std::regex(R"(\s+)"), "");
}

// Arabic with vowel marks above and below its letters (bismi kataba).
const char* const kVowelled =
    "\xd8\xa8\xd9\x90\xd8\xb3\xd9\x92\xd9\x85\xd9\x90 \xd9\x83\xd9\x8e\xd8\xaa\xd9\x8e\xd8\xa8\xd9\x8e";

// Text in its canonical composed form (NFC).
std::string nfc(const std::string& utf8) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
  std::string out;
  if (U_FAILURE(status)) return utf8;
  n->normalize(icu::UnicodeString::fromUTF8(utf8), status).toUTF8String(out);
  return U_FAILURE(status) ? utf8 : out;
}

// A page with nothing on it.
std::string blank_pdf(const std::string& path) {
  auto q = new_pdf();
  add_page(*q, "", QPDFObjectHandle::newDictionary());
  save(*q, path);
  return path;
}

}  // namespace

TEST(ShapedWatermark, EveryScriptIsDrawnReadAndEmbedded) {
  TempDir dir;
  const std::string in = blank_pdf(dir.file("in.pdf"));
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"greek", "\xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1"},
      {"han", "\xe6\x9c\xba\xe5\xaf\x86"},
      {"arabic", "\xd8\xb3\xd8\xb1\xd9\x8a"},
      // With its vowel marks: bismi kataba.
      {"arabic-marks", kVowelled},
      {"hebrew", "\xd7\xa1\xd7\x95\xd7\x93\xd7\x99"},
      {"devanagari", "\xe0\xa4\x97\xe0\xa5\x8b\xe0\xa4\xaa\xe0\xa4\xa8\xe0\xa5\x80\xe0\xa4\xaf"},
      {"mixed", "\xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1 \xe2\x82\xac \xc4\x8c\xc5\xbd \xe6\x9c\xba\xe5\xaf\x86 "
                "\xd8\xb3\xd8\xb1\xd9\x8a"},
  };
  for (const auto& c : cases) {
    const std::string out = dir.file(std::string(c.name) + ".pdf");
    ASSERT_TRUE(add_watermark(request(in, out, c.text)).ok()) << c.name;
    EXPECT_TRUE(qpdf_check_clean(out)) << c.name;
    EXPECT_TRUE(shaped::missing_characters("Helvetica", c.text).empty()) << c.name;

    // The logical text, right-to-left words included.
    EXPECT_NE(bare(pdftotext(out, 1)).find(bare(c.text)), std::string::npos) << c.name << ": " << pdftotext(out, 1);

    // pdffonts: "ABCDEF+Face  CID TrueType  Identity-H  emb sub uni ..."
    const std::string fonts = annot_fixtures::output_of({"pdffonts", out});
    std::regex row(R"(\n([A-Z]{6}\+\S+)\s+CID TrueType\s+Identity-H\s+(\S+)\s+(\S+)\s+(\S+))");
    int rows = 0;
    for (auto it = std::sregex_iterator(fonts.begin(), fonts.end(), row); it != std::sregex_iterator(); ++it, ++rows) {
      EXPECT_EQ((*it)[2], "yes") << c.name << " embedded " << (*it)[1];
      EXPECT_EQ((*it)[3], "yes") << c.name << " subset " << (*it)[1];
      EXPECT_EQ((*it)[4], "yes") << c.name << " ToUnicode " << (*it)[1];
    }
    EXPECT_GE(rows, 1) << c.name << "\n" << fonts;

    // No empty boxes: no code draws glyph 0.
    const auto glyphs = drawn_glyphs(out);
    EXPECT_FALSE(glyphs.empty()) << c.name;
    EXPECT_EQ(std::count(glyphs.begin(), glyphs.end(), 0u), 0) << c.name;

    // The render's proportions are those of a reference rendering of the
    // same text in the same family.
    auto page = pdftoppm_page(out, 0, 72);
    ASSERT_TRUE(page) << c.name;
    const std::string ref_png = dir.file(std::string(c.name) + "-ref.png");
    run_command({"pango-view", "-q", "--font=Liberation Sans 40", "--margin=10", "--text", c.text, "-o", ref_png});
    auto ref = decode_png(read_bytes(ref_png));
    if (!ref) {
      ADD_FAILURE() << "pango-view gave no picture for " << c.name;
      continue;
    }
    const double ours = ink_aspect(*page), theirs = ink_aspect(*ref);
    EXPECT_NEAR(ours / theirs, 1.0, 0.2) << c.name << ": " << ours << " vs " << theirs;
  }
}

TEST(ShapedWatermark, ArabicLettersJoinAndRunRightToLeft) {
  TempDir dir;
  const std::string in = text_pdf(dir.file("in.pdf"), 1);
  // The same letters, then kept apart by zero-width non-joiners: isolated forms.
  const std::string joined = "\xd8\xb3\xd8\xb1\xd9\x8a";
  const std::string apart = "\xd8\xb3\xe2\x80\x8c\xd8\xb1\xe2\x80\x8c\xd9\x8a";
  ASSERT_TRUE(add_watermark(request(in, dir.file("joined.pdf"), joined)).ok());
  ASSERT_TRUE(add_watermark(request(in, dir.file("apart.pdf"), apart)).ok());
  EXPECT_NE(drawn_glyphs(dir.file("joined.pdf")), drawn_glyphs(dir.file("apart.pdf")));
  auto a = pdftoppm_page(dir.file("joined.pdf"), 0, 72), b = pdftoppm_page(dir.file("apart.pdf"), 0, 72);
  ASSERT_TRUE(a && b);
  EXPECT_GT(pixel_difference(*a, *b), 0.001);
  // pdftotext reads both as typed.
  EXPECT_NE(pdftotext(dir.file("joined.pdf"), 1).find(joined), std::string::npos);
}

TEST(ShapedWatermark, ACharacterNoFaceHasIsNamed) {
  // An unassigned code point: no face draws it.
  EXPECT_EQ(shaped::missing_characters("Helvetica", "ok \xcd\xb8"), std::u32string(1, U'\u0378'));
  EXPECT_TRUE(shaped::missing_characters("Helvetica", "ok").empty());
}

// A flattened text box draws what the page's box showed, in any script.
TEST(ShapedWatermark, FlattenedTextBoxesKeepEveryScript) {
  TempDir dir;
  const std::string in = text_pdf(dir.file("in.pdf"), 1), out = dir.file("flat.pdf");
  const std::string text = "Nota: \xe6\x9c\xba\xe5\xaf\x86 \xd8\xb3\xd8\xb1\xd9\x8a \xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1";
  FlattenAnnotation a;
  a.type = "text", a.page_index = 0, a.x = 0.1f, a.y = 0.1f, a.width = 0.8f, a.height = 0.1f;
  a.color = "#000000", a.text = text, a.font_size = 14;
  ASSERT_TRUE(flatten_annotations(in, {a}, out).ok());
  EXPECT_TRUE(qpdf_check_clean(out));
  EXPECT_NE(bare(pdftotext(out, 1)).find(bare(text)), std::string::npos) << pdftotext(out, 1);
  const auto glyphs = drawn_glyphs(out);
  EXPECT_EQ(std::count(glyphs.begin(), glyphs.end(), 0u), 0);
  const std::string fonts = annot_fixtures::output_of({"pdffonts", out});
  EXPECT_NE(fonts.find("DroidSansFallback"), std::string::npos) << fonts;
}

// A text box beyond WinAnsi breaks its lines at the box's width as a
// WinAnsi one does: Greek at its spaces, Han (no spaces) where the line is
// full; pdftotext finds several lines, every word inside the box.
TEST(ShapedWatermark, FlattenedTextBoxesBeyondWinAnsiWrapInsideTheirBox) {
  TempDir dir;
  const std::string in = text_pdf(dir.file("in.pdf"), 1);
  const std::string greek =
      "\xce\x97 \xce\xb3\xcf\x81\xce\xae\xce\xb3\xce\xbf\xcf\x81\xce\xb7 \xce\xba\xce\xb1\xcf\x86\xce\xb5"
      "\xcf\x84\xce\xb9\xce\xac \xce\xb1\xce\xbb\xce\xb5\xcf\x80\xce\xbf\xcf\x8d \xcf\x80\xce\xb7\xce\xb4"
      "\xce\xac\xce\xb5\xce\xb9 \xcf\x80\xce\xac\xce\xbd\xcf\x89 \xce\xb1\xcf\x80\xcf\x8c \xcf\x84\xce\xbf"
      "\xce\xbd \xcf\x84\xce\xb5\xce\xbc\xcf\x80\xce\xad\xce\xbb\xce\xb7 \xcf\x83\xce\xba\xcf\x8d\xce\xbb"
      "\xce\xbf";
  std::string han;
  for (int i = 0; i < 12; ++i) han += "\xe6\x9c\xba\xe5\xaf\x86\xe6\x96\x87\xe4\xbb\xb6";  // 机密文件
  for (const std::string& text : {greek, han}) {
    const std::string out = dir.file(std::to_string(text.size()) + ".pdf");
    FlattenAnnotation a;
    // On the right half of the page, clear of its own text.
    a.type = "text", a.page_index = 0, a.x = 0.55f, a.y = 0.1f, a.width = 0.3f, a.height = 0.6f;
    a.color = "#000000", a.text = text, a.font_size = 14;
    ASSERT_TRUE(flatten_annotations(in, {a}, out).ok());
    EXPECT_TRUE(qpdf_check_clean(out));
    const std::string xml = annot_fixtures::output_of({"pdftotext", "-bbox", "-f", "1", "-l", "1", out, "-"});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(xml, m, std::regex(R"re(<page width="([\d.]+)" height="([\d.]+)")re")));
    const double W = std::stod(m[1]), H = std::stod(m[2]);
    const double left = 0.55 * W, right = 0.85 * W, top = 0.1 * H, bottom = 0.7 * H;
    std::set<long> lines;
    std::string read;
    std::regex word(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), word); it != std::sregex_iterator(); ++it) {
      const double x0 = std::stod((*it)[1]), y0 = std::stod((*it)[2]), x1 = std::stod((*it)[3]), y1 = std::stod((*it)[4]);
      if (x1 < 0.5 * W) continue;  // the page's own text
      EXPECT_GE(x0, left - 0.5) << (*it)[5];
      EXPECT_GE(y0, top - 0.5) << (*it)[5];
      EXPECT_LE(y1, bottom + 0.5) << (*it)[5];
      EXPECT_LE(x1, right + 0.5) << (*it)[5];
      lines.insert(std::lround(y0));
      read += (*it)[5];
    }
    EXPECT_GE(lines.size(), 3u) << xml;
    EXPECT_EQ(bare(read), bare(text)) << read;
  }
}

// Vowel marks HarfBuzz moves over their letters are drawn moved (by glyphs
// of ours drawn from the baseline), and every reader still reads the words
// as typed, on one line: pdftotext and PDFium (the program's own text
// reading) word for word.
TEST(ShapedWatermark, VowelMarksAreDrawnInPlaceAndReadAsTyped) {
  ensure_pdfium_search_dirs();
  TempDir dir;
  const std::string in = blank_pdf(dir.file("in.pdf"));
  // Arabic bismi kataba; Hebrew shalom, pointed (its marks in canonical order).
  for (const std::string text : {std::string(kVowelled), std::string("\xd7\xa9\xd6\xb8\xd7\x81\xd7\x9c\xd7\x95\xd6\xb9\xd7\x9d")}) {
    const std::string out = dir.file(std::to_string(text.size()) + ".pdf");
    ASSERT_TRUE(add_watermark(request(in, out, text)).ok());
    EXPECT_TRUE(qpdf_check_clean(out));
    const std::string read = pdftotext(out, 1);
    int lines = 0;
    std::istringstream rows(read);
    for (std::string row; std::getline(rows, row);)
      if (!bare(row).empty()) ++lines;
    EXPECT_EQ(lines, 1) << read;
    EXPECT_NE(read.find(text), std::string::npos) << read;
    // PDFium may give a letter's marks in another order of the same
    // meaning (canonically equivalent).
    auto own = kavro_desktop_lib::pdf::text::extract_page_text(out, 0);
    ASSERT_TRUE(own.ok()) << own.error().message();
    EXPECT_EQ(nfc(bare(*own)), nfc(bare(text))) << *own;
  }
}
