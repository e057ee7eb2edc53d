/*
 * Checks that text under given rectangles is removed from PDF content while the text left behind
 * stays where it was. The first group of tests sends short content strings through a helper that
 * decodes, strips and encodes them in memory, then compares the removal count or the rewritten
 * operators. The later tests build whole pages, strip them, store the edited operations back on
 * the page, save the file and read it again with pdftotext or as raw bytes. That order matters,
 * because the saved file shows a removal only once the edited operations have been encoded and set
 * on the page. Rectangles are written left, bottom, right, top in page points, and many sit just
 * inside or just outside a computed glyph edge.
 */
#include <gtest/gtest.h>

#include <regex>

#include "src/pdf/content/content_stream.h"
#include "src/pdf/redaction/text_removal.h"
#include "tests/content_stream_fixtures.h"

namespace ann = kavro_desktop_lib::pdf::annotations;
using ann::Rectangle;

namespace {

struct Stripped {
  size_t count;
  std::string content;
};

// Decodes afresh on each call, so one case can't affect the next. With the default empty fonts,
// glyph widths fall back to 0.55 of the font size. The stripping edits the decoded operations in
// place, and the same list is then encoded for the comparison.
Stripped strip(const std::string& content, std::vector<Rectangle> rects, bool baseline,
               const ann::FontiPagina& fonts = {}) {
  auto ops = ann::decode_content_bytes(content);
  EXPECT_TRUE(ops.ok());
  size_t n = ann::strip_text_in_rects(*ops, rects, baseline, fonts);
  std::string out = ann::encode_content(*ops);
  // One line per operation; squeeze to one line for readable expectations.
  for (auto& c : out)
    if (c == '\n') c = ' ';
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return {n, out};
}

// Spelled exactly as the encoder writes it once newlines are squeezed to spaces, so the cases that
// remove nothing can compare the output with this same string.
const std::string kHello = "BT /F1 10 Tf 1 0 0 1 100 700 Tm (Hello) Tj ET";

// xMin of each word as pdftotext -bbox reports it.
std::map<std::string, double> word_x(const std::string& path) {
  // Keyed by the word's text, so a word that occurs twice keeps only its last position. Pages
  // measured this way need distinct words. Output without a match gives an empty map.
  std::map<std::string, double> out;
  // The regex iterators below point into this string and into the regex, so both have to be named
  // locals that outlive the loop.
  auto html = kavro_test::run_command({"pdftotext", "-q", "-bbox", path, "-"}).out;
  // Relies on xMin being the first attribute of each word element. The text group stops at the
  // next tag.
  std::regex re("<word xMin=\"([0-9.]+)\"[^>]*>([^<]*)</word>");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), re); it != std::sregex_iterator(); ++it)
    out[(*it)[2]] = std::stod((*it)[1]);
  return out;
}

}  // namespace

// At size 10 the box reaches a quarter of the size below the baseline (2.5) and 0.95 of it above
// (9.5). Edges are exclusive: a rectangle starting at x 127.5, where the run ends, removes
// nothing.
TEST(TextRemoval, RunGeometryAndModes) {
  // Without widths: 0.55 x 10 per byte, so Hello spans x 100..127.5 with
  // baseline 700, bottom 697.5 and top 709.5.
  struct Case {
    const char* name;
    Rectangle rect;
    // False tests each glyph's box for overlap. True takes the whole run or none of it: the
    // baseline may lie up to a quarter of the size below the rectangle, and the sides are widened
    // by one point. With bottom 703 the reach ends at 700.5, above the baseline 700, so the run
    // stays; with 702 it ends at 699.5 and the run goes. A left edge of 101 widens to 100 and
    // fits, while 101.5 widens to 100.5 and does not.
    bool baseline;
    size_t count;
    // Removed glyphs become a TJ number in thousandths of the font size, negative because TJ
    // subtracts it from the position. Five glyphs of 550 give -2750. For the rectangle 106..116, H
    // ends at 105.5 and stays, e and the first l span 105.5..116.5 and become -1100, and the rest
    // keeps its place.
    std::string content;
  } cases[] = {
      {"covers the run", {99, 690, 128.5, 705}, false, 1, "BT /F1 10 Tf 1 0 0 1 100 700 Tm [ -2750 ] TJ ET"},
      {"meets the first glyph", {105, 690, 128.5, 705}, false, 1, "BT /F1 10 Tf 1 0 0 1 100 700 Tm [ -2750 ] TJ ET"},
      {"cuts glyphs, keeps the rest in place", {106, 690, 116, 705}, false, 1,
       "BT /F1 10 Tf 1 0 0 1 100 700 Tm [ (H) -1100 (lo) ] TJ ET"},
      {"touching is not enough", {127.5, 690, 140, 705}, false, 0, kHello},
      {"right of the run", {128, 690, 140, 705}, false, 0, kHello},
      {"above the top", {99, 709.5, 130, 720}, false, 0, kHello},
      {"overlap mode reaches the box top", {99, 703, 130, 720}, false, 1, "BT /F1 10 Tf 1 0 0 1 100 700 Tm [ -2750 ] TJ ET"},
      {"baseline above the rectangle's reach", {99, 703, 130, 720}, true, 0, kHello},
      {"baseline within a quarter size", {99, 702, 130, 720}, true, 1, "BT /F1 10 Tf 1 0 0 1 100 700 Tm [ -2750 ] TJ ET"},
      {"baseline needs the whole run inside", {101.5, 690, 128.5, 705}, true, 0, kHello},
      {"baseline: widened by one point", {101, 690, 126.5, 705}, true, 1, "BT /F1 10 Tf 1 0 0 1 100 700 Tm [ -2750 ] TJ ET"},
  };
  for (const auto& c : cases) {
    auto got = strip(kHello, {c.rect}, c.baseline);
    EXPECT_EQ(got.count, c.count) << c.name;
    EXPECT_EQ(got.content, c.content) << c.name;
  }
}

// Each case depends on one piece of text or graphics state, and the rectangle lies where the run
// lands if that state is applied. With Tz 200 the run doubles to 100..155, so 150..153 meets it;
// unscaled it would end at 127.5.
TEST(TextRemoval, InterpreterState) {
  Rectangle hello_box{99, 690, 128.5, 705};
  struct Case {
    const char* name;
    std::string in;
    // Worked edges: size 0 measured as 12 gives 5 x 6.6 = 33, so the run ends at 133. With Tc 1
    // each advance is 6.5 and the run ends at 132.5, past the 131.6 left edge. With Tw 10 the
    // space takes 15.5, so b covers 121..126.5. The TJ number -1000 adds 10 points, which puts the
    // end of llo at 137.5.
    Rectangle rect;
    size_t count;
  } cases[] = {
      {"no rectangles changes nothing", kHello, {0, 0, 0, 0}, 0},
      {"Tj outside BT stays", "/F1 10 Tf (Hello) Tj BT ET", {0, 0, 1000, 1000}, 0},
      {"Td outside BT moves nothing", "100 700 Td BT /F1 10 Tf (Hello) Tj ET", {-1, -5, 30, 10}, 1},
      {"size 0 measures with 12", "BT /F1 0 Tf 100 700 Td (Hello) Tj ET", {132, 690, 134, 705}, 1},
      {"q/Q restores the matrix", "q 2 0 0 2 0 0 cm Q BT /F1 10 Tf 100 700 Td (Hello) Tj ET", hello_box, 1},
      {"cm scales the run", "q 2 0 0 2 0 0 cm BT /F1 10 Tf 50 350 Td (Hello) Tj ET Q", {150, 690, 154, 720}, 1},
      {"TL and T* move down", "BT /F1 10 Tf 14 TL 100 714 Td T* (Hello) Tj ET", hello_box, 1},
      {"TD sets the leading", "BT /F1 10 Tf 100 728 Td 0 -14 TD T* (Hello) Tj ET", hello_box, 1},
      {"' moves a line first", "BT /F1 10 Tf 14 TL 100 714 Td (Hello) ' ET", hello_box, 1},
      {"\" uses its third operand", "BT /F1 10 Tf 14 TL 100 714 Td 0 0 (Hello) \" ET", hello_box, 1},
      {"Ts raises the glyphs", "BT /F1 10 Tf 20 Ts 100 680 Td (Hello) Tj ET", {99, 699, 130, 705}, 1},
      {"Tz scales advances", "BT /F1 10 Tf 200 Tz 100 700 Td (Hello) Tj ET", {150, 690, 153, 705}, 1},
      {"Tc counts per glyph", "BT /F1 10 Tf 1 Tc 100 700 Td (Hello) Tj ET", {131.6, 690, 133, 705}, 1},
      {"Tw counts per space byte", "BT /F1 10 Tf 10 Tw 100 700 Td (a b) Tj ET", {126, 690, 127, 705}, 1},
      {"TJ numbers move later glyphs", "BT /F1 10 Tf 100 700 Td [(He) -1000 (llo)] TJ ET", {136.5, 690, 137, 705}, 1},
  };
  for (const auto& c : cases) {
    std::vector<Rectangle> rects;
    // A rectangle without width stands for an empty list here, so the first case tests the call
    // with no rectangles at all.
    if (c.rect.right > c.rect.left) rects.push_back(c.rect);
    auto got = strip(c.in, rects, false);
    EXPECT_EQ(got.count, c.count) << c.name << ": " << got.content;
  }
}

TEST(TextRemoval, ShowOperatorsAreRewrittenInPlace) {
  Rectangle all{-1000, -1000, 1000, 1000};
  // Each string is replaced by its own number, 3 x 550 and 2 x 550, and the -120 between them
  // survives, so the total advance is unchanged.
  EXPECT_EQ(strip("BT /F1 10 Tf [(Hel) -120 (lo)] TJ ET", {all}, false).content,
            "BT /F1 10 Tf [ -1650 -120 -1100 ] TJ ET");
  // The quote operator also moves to the next line, so it stays with an empty string and the lost
  // advance follows in a separate TJ.
  EXPECT_EQ(strip("BT /F1 10 Tf 12 TL (ab) ' ET", {all}, false).content, "BT /F1 10 Tf 12 TL () ' [ -1100 ] TJ ET");
  // The operands 2 and 1 set word and character spacing, so they must stay too. One point of
  // character spacing at size 10 counts as 100 thousandths, hence 2 x (550 + 100) = 1300.
  EXPECT_EQ(strip("BT /F1 10 Tf 12 TL 2 1 (ab) \" ET", {all}, false).content,
            "BT /F1 10 Tf 12 TL 2 1 () \" [ -1300 ] TJ ET");
  // Hex strings of kept glyphs keep their bytes.
  auto cut = strip("BT /F1 10 Tf 0 700 Td <00ff41> Tj ET", {{6, 690, 10.9, 705}}, false);
  // Only the middle byte, at 5.5..11, meets the rectangle 6..10.9. Byte 41 is the letter A and
  // comes back as a literal string, while 00 is written in hex.
  EXPECT_EQ(cut.content, "BT /F1 10 Tf 0 700 Td [ <00> -550 (A) ] TJ ET");
}

TEST(TextRemoval, UsesFontWidths) {
  auto q = kavro_test::new_pdf();
  ann::FontiPagina fonts;
  // The key is the name that Tf uses, without its slash. A name absent from this map falls back to
  // the 0.55 estimate, which the last check below relies on: F9 ends the run at 122, while S would
  // end it at 114.
  fonts.fonts.emplace("C", *ann::LarghezzeFont::dal_dizionario(
                               *q, QPDFObjectHandle::parse(
                                       "<< /Subtype /Type0 /DescendantFonts [<< /DW 1000 /W [1 [500 600]] >>] >>")));
  fonts.fonts.emplace("S", *ann::LarghezzeFont::dal_dizionario(
                               *q, QPDFObjectHandle::parse("<< /Subtype /TrueType /FirstChar 32 /Widths [250 300 350] >>")));
  // CID: codes 1, 2, 3 measure 0.5 + 0.6 + 1.0 = 2.1 x size (21 pt at size 10).
  EXPECT_EQ(strip("BT /C 10 Tf 100 700 Td <000100020003> Tj ET", {{120.5, 690, 130, 705}}, false, fonts).content,
            "BT /C 10 Tf 100 700 Td [ <00010002> -1000 ] TJ ET");
  // The third glyph covers 111..121, so a rectangle starting at 121 only touches it.
  EXPECT_EQ(strip("BT /C 10 Tf 100 700 Td <000100020003> Tj ET", {{121, 690, 130, 705}}, false, fonts).count, 0u);
  // Five bytes: the last one is a one-byte code (default width).
  EXPECT_EQ(strip("BT /C 10 Tf 100 700 Td <0001000207> Tj ET", {{120.5, 690, 130, 705}}, false, fonts).count, 1u);
  // Simple: 2.5 + 3 + 3.5 + missing 5 = 14 pt.
  EXPECT_EQ(strip("BT /S 10 Tf 100 700 Td ( !\"#) Tj ET", {{113.5, 690, 130, 705}}, false, fonts).count, 1u);
  EXPECT_EQ(strip("BT /S 10 Tf 100 700 Td ( !\"#) Tj ET", {{114, 690, 130, 705}}, false, fonts).count, 0u);
  // A font set inside q ... Q is gone after Q, as in the graphics state.
  EXPECT_EQ(strip("BT /F9 10 Tf q /S 10 Tf Q 100 700 Td ( !\"#) Tj ET", {{121, 690, 130, 705}}, false, fonts).count, 1u);
}

// The matrix turns text x into page y and text height into negative page x. The 27.5 advance
// therefore runs up from 100, the top 9.5 gives 300 - 9.5 = 290.5 and the bottom gives 302.5.
TEST(TextRemoval, RotatedTextIsMeasuredWhereItIs) {
  // Text running upward from (300, 100): its glyphs occupy x 290.5..302.5, y 100..127.5.
  std::string up = "BT /F1 10 Tf 0 1 -1 0 300 100 Tm (Hello) Tj ET";
  EXPECT_EQ(strip(up, {{295, 105, 312, 110}}, false).count, 1u);
  EXPECT_EQ(strip(up, {{295, 130, 312, 140}}, false).count, 0u);
}

TEST(TextRemoval, RedactedPageKeepsOtherWordsInPlace) {
  auto q = kavro_test::new_pdf();
  auto font = kavro_test::font_with_widths(*q, "Helvetica", 500);
  auto page = kavro_test::add_page(
      *q, "BT /F1 10 Tf 100 700 Td (Hello) Tj (World) Tj ( again) Tj ET", kavro_test::font_resources(*q, "F1", font));
  kavro_test::TempDir dir;
  auto before_path = dir.file("before.pdf");
  kavro_test::save(*q, before_path);
  auto before = word_x(before_path);
  // The two strings are shown with no gap, so pdftotext reads them as one word before the removal.
  ASSERT_TRUE(before.count("HelloWorld"));

  auto ops = ann::decode_page_content(page);
  ASSERT_TRUE(ops.ok());
  // Hello spans 100..125, World 125..150.
  auto res = ann::strip_text_in_page(*q, page, *ops, {{99, 690, 124.9, 712}}, false);
  EXPECT_EQ(res.text_operators, 1u);
  EXPECT_TRUE(res.content_changed());
  ann::set_page_content(*q, page, ann::encode_content(*ops));
  auto path = dir.file("after.pdf");
  kavro_test::save(*q, path);
  EXPECT_TRUE(kavro_test::qpdf_check_clean(path));
  auto text = kavro_test::pdftotext(path);
  EXPECT_EQ(text.find("Hello"), std::string::npos) << text;
  EXPECT_NE(text.find("World again"), std::string::npos) << text;
  auto after = word_x(path);
  // Needed before the lookup below, since operator[] on a map would quietly insert 0 for an absent
  // word.
  ASSERT_TRUE(after.count("World"));
  EXPECT_NEAR(after["World"], 125.0, 0.01);
  EXPECT_NEAR(after["again"], before["again"], 0.01);
  // The raw bytes are searched too, because pdftotext shows only what the page draws and not a
  // leftover stream.
  auto raw = kavro_test::read_bytes(path);
  EXPECT_EQ(raw.find("Hello"), std::string::npos);
}

TEST(TextRemoval, FormsAreRedactedCopyOnWrite) {
  auto q = kavro_test::new_pdf();
  auto font = kavro_test::font_with_widths(*q, "Helvetica", 500);
  auto form = QPDFObjectHandle::newStream(q.get(), "BT /F1 10 Tf 0 0 Td (Secret) Tj ( Public) Tj ET");
  form.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  form.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  form.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 -5 200 15]"));
  form.getDict().replaceKey("/Resources", kavro_test::font_resources(*q, "F1", font));
  auto form_ref = q->makeIndirectObject(form);
  // An outer form draws the inner one, so the redaction goes two levels deep.
  auto outer = QPDFObjectHandle::newStream(q.get(), "q 1 0 0 1 0 0 cm /Inner Do Q");
  outer.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  outer.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 -5 200 15]"));
  outer.getDict().replaceKey("/Resources", QPDFObjectHandle::parse("<< /XObject << >> >>"));
  outer.getDict().getKey("/Resources").getKey("/XObject").replaceKey("/Inner", form_ref);
  auto outer_ref = q->makeIndirectObject(outer);

  // Both pages point to this one indirect dictionary, so changing it in place would alter page 2
  // as well.
  auto shared_res = q->makeIndirectObject(QPDFObjectHandle::parse("<< /XObject << >> >>"));
  shared_res.getKey("/XObject").replaceKey("/Fm0", outer_ref);
  auto p1 = kavro_test::add_page(*q, "q 1 0 0 1 100 700 cm /Fm0 Do Q", shared_res);
  auto p2 = kavro_test::add_page(*q, "q 1 0 0 1 100 700 cm /Fm0 Do Q", shared_res);

  auto ops = ann::decode_page_content(p1);
  ASSERT_TRUE(ops.ok());
  // "Secret" spans x 100..130 at baseline 700.
  auto res = ann::strip_text_in_page(*q, p1, *ops, {{99, 695, 131, 712}}, false);
  EXPECT_EQ(res.text_operators, 0u);
  // Both levels count: the inner form loses its text, and the outer one has to change to draw the
  // new inner copy. The page itself shows no text, hence zero text operators above.
  EXPECT_EQ(res.forms_rewritten, 2u);
  ASSERT_TRUE(res.content_changed());
  // Page 1 draws the form under a new name, so its content has to be stored along with the changed
  // resources.
  ann::set_page_content(*q, p1, ann::encode_content(*ops));
  kavro_test::TempDir dir;
  auto path = dir.file("form.pdf");
  kavro_test::save(*q, path);
  EXPECT_TRUE(kavro_test::qpdf_check_clean(path));
  auto t1 = kavro_test::pdftotext(path, 1);
  EXPECT_EQ(t1.find("Secret"), std::string::npos) << t1;
  // The rectangle ends at 131, past the start of the space at 130, so only the word without its
  // leading space is looked for.
  EXPECT_NE(t1.find("Public"), std::string::npos) << t1;
  EXPECT_NE(kavro_test::pdftotext(path, 2).find("Secret Public"), std::string::npos);
  // Page 1 now names the copy and no longer the original.
  auto xo = p1.getKey("/Resources").getKey("/XObject");
  EXPECT_FALSE(xo.hasKey("/Fm0"));
  EXPECT_TRUE(xo.hasKey("/KavroFm1"));
  EXPECT_TRUE(p2.getKey("/Resources").getKey("/XObject").hasKey("/Fm0"));

  // With page 2 gone, the original form is no longer in the file at all.
  QPDFPageDocumentHelper(*q).removePage(QPDFPageObjectHelper(p2));
  auto alone = dir.file("alone.pdf");
  // qpdf writes only objects reachable from the trailer, so the original form drops out only if
  // page 1 holds no path to it, directly or through the outer form.
  kavro_test::save(*q, alone);
  auto raw = kavro_test::read_bytes(alone);
  EXPECT_EQ(raw.find("Secret"), std::string::npos);
  // Finding this word shows that the streams are readable in the raw bytes, which gives the
  // absence checked just before its meaning.
  EXPECT_NE(raw.find("Public"), std::string::npos);
}

// The matrix places the form's box at x 400..450, y 100..120, well clear of the rectangle, so the
// page must keep its original form name.
TEST(TextRemoval, FormsAwayFromTheRectanglesAreNotTouched) {
  auto q = kavro_test::new_pdf();
  auto form = QPDFObjectHandle::newStream(q.get(), "BT /F1 10 Tf (Far) Tj ET");
  form.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  form.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 50 20]"));
  auto res = QPDFObjectHandle::parse("<< /XObject << >> >>");
  res.getKey("/XObject").replaceKey("/Fm0", q->makeIndirectObject(form));
  auto page = kavro_test::add_page(*q, "q 1 0 0 1 400 100 cm /Fm0 Do Q", res);
  auto ops = ann::decode_page_content(page);
  auto r = ann::strip_text_in_page(*q, page, *ops, {{0, 600, 100, 700}}, false);
  EXPECT_FALSE(r.content_changed());
  EXPECT_TRUE(page.getKey("/Resources").getKey("/XObject").hasKey("/Fm0"));
}

TEST(TextRemoval, StandardFontsAreCutWhereTheirGlyphsAre) {
  // Helvetica without /Widths: narrow and wide letters, so a guessed width
  // would put the cut beside the word.
  auto q = kavro_test::new_pdf();
  auto page = kavro_test::add_page(*q, "BT /F1 12 Tf 100 700 Td (illicit WWW mmm iii tail) Tj ET",
                                   kavro_test::font_resources(*q, "F1", kavro_test::standard_font(*q)));
  kavro_test::TempDir dir;
  auto before_path = dir.file("before.pdf");
  kavro_test::save(*q, before_path);
  auto html = kavro_test::run_command({"pdftotext", "-q", "-bbox", before_path, "-"}).out;
  std::regex re("<word xMin=\"([0-9.]+)\" yMin=\"[0-9.]+\" xMax=\"([0-9.]+)\"[^>]*>mmm</word>");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(html, m, re)) << html;
  // Half a point is trimmed from each side to keep the rectangle off the neighbouring spaces. An m
  // at size 12 is much wider than that, so all three letters are still met.
  float x0 = std::stof(m[1]) + 0.5f, x1 = std::stof(m[2]) - 0.5f;
  auto before = word_x(before_path);

  auto ops = ann::decode_page_content(page);
  ASSERT_TRUE(ops.ok());
  ann::strip_text_in_page(*q, page, *ops, {{x0, 695, x1, 712}}, false);
  ann::set_page_content(*q, page, ann::encode_content(*ops));
  auto path = dir.file("after.pdf");
  kavro_test::save(*q, path);
  auto after = word_x(path);
  EXPECT_FALSE(after.count("mmm"));
  for (const char* w : {"illicit", "WWW", "iii", "tail"}) {
    ASSERT_TRUE(after.count(w)) << w;
    // Words on both sides of the cut are compared: those after it would shift if the replacement
    // number did not match the real glyph widths.
    EXPECT_NEAR(after[w], before[w], 0.05) << w;
  }
}
