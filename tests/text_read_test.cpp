/*
 * Reads text back from PDFs generated into a temporary directory and checks blocks, page text, the
 * block under a point and search hits. Expected values come from literals where the page content
 * is written by hand, from pdftotext for whole documents, and from PDFium's own bounded text for
 * single rectangles. The fixture prepares the PDFium search directories before each test, and the
 * local helpers write one-page documents and flatten blocks into words. The browser document takes
 * part only where chromium can run, so the tests must hold without it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/bindings.h"
#include "src/pdf/pages/pages.h"
#include "src/pdf/text/pdfium_text.h"
#include "src/pdf/text/search.h"
#include "src/pdf/text/text_read.h"
#include "src/pdf/encoding/unicode_text.h"
#include "tests/content_stream_fixtures.h"
#include "tests/pdf_fixtures.h"
#include "tests/text_fixtures.h"

namespace t = kavro_desktop_lib::pdf::text;
using kavro_test::TempDir;
using kavro_test::words_of;

namespace {

// GoogleTest builds a new fixture object for each test, so each has its own `dir` and names such
// as "groff.pdf" can be used again without clashing.
class TextRead : public ::testing::Test {
 protected:
  void SetUp() override { kavro_test::ensure_pdfium_search_dirs(); }
  TempDir dir;
};

// The line break after each block keeps the last word of one from running into the first word of
// the next. Passing through words_of gives these words the same normalisation as the pdftotext
// side of a comparison.
std::vector<std::string> block_words(const std::vector<t::TextBlock>& blocks) {
  std::string all;
  for (const auto& b : blocks) all += b.text + "\n";
  return words_of(all);
}

// A one-page PDF whose content is `content`, Helvetica (no widths) as F1.
std::string page_with(const std::string& path, const std::string& content) {
  // The content must select its font as /F1, the one name put into the page's resources. The path
  // is handed back so that a call can sit directly in a list of documents.
  auto q = kavro_test::new_pdf();
  kavro_test::add_page(*q, content, kavro_test::font_resources(*q, "F1", kavro_test::standard_font(*q)));
  kavro_test::save(*q, path);
  return path;
}

}  // namespace

TEST_F(TextRead, BlocksOfASimplePage) {
  auto path = kavro_test::text_pdf(dir.file("a.pdf"), 1);
  auto blocks = t::get_text_blocks(path, 0);
  ASSERT_TRUE(blocks.ok()) << blocks.error().message();
  ASSERT_EQ(blocks->size(), 2u);
  const auto& title = (*blocks)[0];
  EXPECT_EQ(title.text, "Kavro page 1");
  EXPECT_NEAR(title.x, 72, 3);  // the K's tight box starts a little right of its origin
  EXPECT_NEAR(title.font_size, 24, 0.01);
  EXPECT_EQ(title.color, "#000000");
  EXPECT_EQ(title.bg_color, "#ffffff");
  EXPECT_EQ(title.font_name, "Helvetica");
  EXPECT_EQ((*blocks)[1].text, "alpha beta gamma");
  EXPECT_NEAR((*blocks)[1].font_size, 12, 0.01);
  // PDF y grows upwards, so the title, first in reading order, has the larger y.
  EXPECT_GT(title.y, (*blocks)[1].y);
}

TEST_F(TextRead, WordsAndOrderMatchPdftotext) {
  std::vector<std::string> docs = {kavro_test::groff_pdf(dir.file("groff.pdf")),
                                   kavro_test::office_pdf(dir.file("office.pdf"))};
  std::string browser = kavro_test::browser_pdf(dir.path(), dir.file("browser.pdf"));
  // An empty path means chromium could not run; the other two documents are still compared.
  if (!browser.empty()) docs.push_back(browser);
  for (const auto& doc : docs) {
    auto expected = words_of(kavro_test::pdftotext_raw(doc));
    // Without this floor, a pdftotext that returned nothing would match an equally empty answer
    // and the test would prove nothing.
    ASSERT_GT(expected.size(), 10u) << doc;
    auto blocks = t::get_text_blocks(doc, 0);
    ASSERT_TRUE(blocks.ok()) << doc << ": " << blocks.error().message();
    // The lists are compared unsorted, so a right set of words in the wrong order fails as well.
    EXPECT_EQ(block_words(*blocks), expected) << doc;
    auto text = t::extract_page_text(doc, 0);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(words_of(*text), expected) << doc;
  }
}

TEST_F(TextRead, ColourAndMirroredText) {
  // Colour parts are rounded, not cut off: 0.0392 * 255 is 9.996 and must give 0a, 0.7843 * 255 is
  // just under 200 and must give c8, and 0.0196 * 255 is 4.998 and must give 05. The second text
  // has a matrix with a negative vertical scale, which draws it upside down.
  auto path = page_with(dir.file("c.pdf"),
                        "BT /F1 14 Tf 0.0392 0.7843 0.0196 rg 100 700 Td (Green) Tj ET "
                        "BT /F1 10 Tf 1 0 0 -1 100 500 Tm (Mirrored) Tj ET");
  auto blocks = t::get_text_blocks(path, 0);
  ASSERT_TRUE(blocks.ok());
  ASSERT_EQ(blocks->size(), 2u);
  EXPECT_EQ((*blocks)[0].text, "Green");
  EXPECT_EQ((*blocks)[0].color, "#0ac805");
  EXPECT_EQ((*blocks)[1].text, "Mirrored");
  EXPECT_FLOAT_EQ((*blocks)[1].font_size, 4);  // negative glyph sizes give 0, raised to 4
}

TEST_F(TextRead, BlockAtPosition) {
  // A blue box covers x 50 to 450, y 600 to 750, with a white box inside it at 90 to 190, 690 to
  // 720; "Hello" and "Overlap" both start at 100, 700 within the two. The red square lies away
  // from all the text. Each q/Q pair restores the fill colour, so the text stays black. The last
  // three texts stand far apart, so a probe near one cannot reach another.
  auto path = page_with(dir.file("p.pdf"),
                        "q 0.2 0.4 0.8 rg 50 600 400 150 re f 1 1 1 rg 90 690 100 30 re f Q "
                        "q 1 0 0 rg 300 300 100 100 re f Q "
                        "BT /F1 12 Tf 100 700 Td (Hello) Tj ET "
                        "BT /F1 12 Tf 100 700 Td (Overlap) Tj ET "
                        "BT /F1 12 Tf 100 400 Td (    ) Tj ET "
                        "BT /F1 12 Tf 1 0 0 -1 100 200 Tm (Upside) Tj ET "
                        "BT /F1 1 Tf 500 100 Td (.) Tj ET");
  auto inside = t::get_text_block_at_position(path, 0, 101, 703);
  ASSERT_TRUE(inside.ok());
  ASSERT_TRUE(inside->has_value());
  const t::TextBlock& hello = **inside;
  EXPECT_EQ(hello.text, "Hello");  // the earlier of two objects under the point
  EXPECT_EQ(hello.bg_color, "#ffffff");  // the small white box, not the blue one
  EXPECT_FLOAT_EQ(hello.font_size, 12);
  EXPECT_EQ(hello.font_name, "Helvetica");
  EXPECT_EQ(hello.color, "#000000");

  auto blank = t::get_text_block_at_position(path, 0, 105, 403);
  ASSERT_TRUE(blank.ok());
  EXPECT_FALSE(blank->has_value());  // only spaces there, and nothing else within 20 points

  // The flipped text hangs below its baseline at 200, so the probe goes to 195. Unlike
  // get_text_blocks, which raises a negative size to 4, this call keeps the sign and reports -12.
  auto upside = t::get_text_block_at_position(path, 0, 110, 195);
  ASSERT_TRUE(upside.ok() && upside->has_value());
  EXPECT_EQ((*upside)->text, "Upside");
  EXPECT_FLOAT_EQ((*upside)->font_size, -12);

  // A full stop at 1 pt is far smaller than 4 points either way, so both sides of its box are
  // raised to 4. No filled box lies under it, which makes the background white.
  auto dot = t::get_text_block_at_position(path, 0, 500, 100);
  ASSERT_TRUE(dot.ok() && dot->has_value());
  EXPECT_FLOAT_EQ((*dot)->width, 4);
  EXPECT_FLOAT_EQ((*dot)->height, 4);
  EXPECT_EQ((*dot)->bg_color, "#ffffff");
}

TEST_F(TextRead, BlockAtPositionReachesTwentyPoints) {
  auto path = page_with(dir.file("r.pdf"), "BT /F1 12 Tf 100 700 Td (Word) Tj ET");
  auto hit = t::get_text_block_at_position(path, 0, 102, 702);
  ASSERT_TRUE(hit.ok() && hit->has_value());
  // The limit is measured from the box that was found, not from the text origin, because the
  // glyphs' extent depends on the font. Probing at half the height keeps the distance purely
  // horizontal.
  float right = (*hit)->x + (*hit)->width;
  float mid = (*hit)->y + (*hit)->height / 2;
  auto at = [&](float x) { return t::get_text_block_at_position(path, 0, x, mid); };
  // The reach is exclusive: 19.9 points from the edge still finds the word, exactly 20 does not.
  EXPECT_TRUE(at(right + 19.9f).value().has_value());
  EXPECT_FALSE(at(right + 20.0f).value().has_value());
}

TEST_F(TextRead, PageTextAndErrors) {
  auto empty = page_with(dir.file("e.pdf"), "0 0 10 10 re f");
  // A page with only graphics is a success with empty text and no blocks, not an error.
  auto none = t::extract_page_text(empty, 0);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, "");
  EXPECT_TRUE(t::get_text_blocks(empty, 0).value().empty());

  auto text = kavro_test::text_pdf(dir.file("t.pdf"), 2);
  // Page indexes start at 0, so 1 is the second page. Lines are parted by CR LF here; this text
  // has not gone through the normalisation that turns it into a plain line feed.
  auto page2 = t::extract_page_text(text, 1);
  ASSERT_TRUE(page2.ok());
  EXPECT_EQ(*page2, "Kavro page 2\r\nalpha beta gamma");

  // The document has two pages, so index 5 must fail in all three calls and not come back as an
  // empty result.
  auto beyond = t::get_text_blocks(text, 5);
  ASSERT_FALSE(beyond.ok());
  EXPECT_EQ(beyond.error().kind(), std::string("pdf"));
  EXPECT_FALSE(t::extract_page_text(text, 5).ok());
  EXPECT_FALSE(t::get_text_block_at_position(text, 5, 0, 0).ok());

  kavro_test::write_bytes(dir.file("junk.pdf"), "not a pdf");
  auto junk = t::get_text_blocks(dir.file("junk.pdf"), 0);
  ASSERT_FALSE(junk.ok());
  EXPECT_NE(junk.error().message().find("PDFium"), std::string::npos) << junk.error().message();

  auto refused = t::extract_page_text("/etc/passwd", 0);
  ASSERT_FALSE(refused.ok());
}

TEST_F(TextRead, RotatedAndShiftedPagesKeepAllTheirText) {
  // One page is turned by 90 degrees and the other has its box starting at 300, 300. Code that
  // assumed an upright page with its corner at 0, 0 would lose words on one of them.
  kavro_test::PdfShape shape;
  shape.page_rotate = {90};
  shape.width = 400;
  shape.height = 800;
  kavro_test::write_pdf(dir.file("rot.pdf"), shape);
  kavro_test::PdfShape shifted;
  shifted.origin_x = 300;
  shifted.origin_y = 300;
  kavro_test::write_pdf(dir.file("shift.pdf"), shifted);
  for (const auto& f : {dir.file("rot.pdf"), dir.file("shift.pdf")}) {
    auto text = t::extract_page_text(f, 0);
    ASSERT_TRUE(text.ok());
    // Reading order on a turned page is the tools' own; the words must all be there.
    auto ours = words_of(*text), theirs = words_of(kavro_test::pdftotext_raw(f));
    // Sorting drops the order but keeps repeats, so a word read twice or missed once still shows.
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(ours, theirs) << f;
  }
}

TEST_F(TextRead, SegmentTextEqualsPdfiumsBoundedText) {
  namespace d = kavro_desktop_lib::pdf::text::detail;
  // The last document adds the awkward cases: two lines one point apart that overlap, text turned
  // a quarter to run upwards, and runs of several spaces.
  std::vector<std::string> docs = {kavro_test::groff_pdf(dir.file("groff.pdf")),
                                   kavro_test::office_pdf(dir.file("office.pdf")),
                                   kavro_test::text_pdf(dir.file("plain.pdf"), 1),
                                   page_with(dir.file("mixed.pdf"),
                                             "BT /F1 9 Tf 50 700 Td (overlapping) Tj ET BT /F1 9 Tf 52 701 Td (lines) Tj ET "
                                             "BT /F1 9 Tf 0 1 -1 0 300 300 Tm (turned text) Tj ET "
                                             "BT /F1 9 Tf 50 650 Td (a  b   c) Tj 0 -10 Td (next line) Tj ET")};
  std::string browser = kavro_test::browser_pdf(dir.path(), dir.file("browser.pdf"));
  if (!browser.empty()) docs.push_back(browser);
  const auto* api = kavro_pdf_engine::bindings::pdfium();
  ASSERT_NE(api, nullptr);
  size_t compared = 0;
  for (const auto& doc : docs) {
    // Declared before the page is opened, so it is destroyed after it: the guard is still held
    // while the page closes. Being inside the loop, it is released between documents.
    kavro_pdf_engine::bindings::PdfiumGuard guard;
    auto open = d::open_text_page(*api, doc, 0);
    ASSERT_TRUE(open.ok()) << doc;
    auto tp = open->text.get();
    auto chars = d::read_page_chars(*api, tp);
    std::vector<std::array<double, 4>> rects;  // left, top, right, bottom
    // FPDFText_GetRect reads from the result of the latest FPDFText_CountRects on this text page,
    // so the count has to come first.
    int n = api->FPDFText_CountRects(tp, 0, static_cast<int>(chars.size()));
    for (int k = 0; k < n; ++k) {
      double l, t, r, b;
      ASSERT_TRUE(api->FPDFText_GetRect(tp, k, &l, &t, &r, &b));
      rects.push_back({l, t, r, b});
    }
    // Windows of 97 by 61 points step by 53 and 37, so they overlap and cut through words and
    // lines at arbitrary places. That makes 22 rows of 12, or 264 for each document, besides
    // PDFium's own segments and the full page added next.
    for (double y = 0; y < 792; y += 37)
      for (double x = 0; x < 612; x += 53) rects.push_back({x, y + 61, x + 97, y});
    rects.push_back({0, 792, 612, 0});
    for (const auto& r : rects) {
      // The two calls order the edges differently: text_in_rect takes left, lower, right, upper,
      // while bounded_text takes left, upper, right, lower. Taking min and max first makes the
      // result independent of which way up a rectangle was stored.
      auto ours = d::text_in_rect(chars, static_cast<float>(std::min(r[0], r[2])), static_cast<float>(std::min(r[1], r[3])),
                                  static_cast<float>(std::max(r[0], r[2])), static_cast<float>(std::max(r[1], r[3])));
      auto pdfium = d::bounded_text(*api, tp, std::min(r[0], r[2]), std::max(r[1], r[3]), std::max(r[0], r[2]),
                                    std::min(r[1], r[3]));
      ASSERT_EQ(ours, pdfium) << doc << " rect " << r[0] << " " << r[1] << " " << r[2] << " " << r[3];
      ++compared;
    }
  }
  // The four documents that are always present give at least 4 * 265 = 1060 comparisons, so this
  // fails only if the loops above stop covering the pages.
  EXPECT_GT(compared, 500u);
}

// Pages as producers and our own page operations leave them: a /MediaBox
// inherited from the page tree with a /Rotate of 90 or 270 (qpdf --rotate,
// rotate_page), a crop box, a box away from the origin. Words cover the whole
// page; every text path reads all of them, pdftotext agrees, and the hits of
// search_pdf are those get_search_rects paints.
TEST_F(TextRead, EveryTextPathReadsTheWholePageWhateverItsGeometry) {
  namespace k = kavro_test;
  // A grid of words "zq<row><col>" over the box (ox, oy, 612, 792).
  auto grid = [](double ox, double oy) {
    // Words start at x 30, 250 and 470 and at y 30 up to 734, which spreads 36 of them to every
    // side of the box, where a wrong page size or origin would cut some off.
    std::string c;
    for (int row = 0; row < 12; ++row)
      for (int col = 0; col < 3; ++col)
        c += "BT /F1 10 Tf 1 0 0 1 " + std::to_string(ox + 30 + col * 220) + " " + std::to_string(oy + 30 + row * 64) +
             " Tm (zq" + std::to_string(row) + "x" + std::to_string(col) + ") Tj ET\n";
    return c;
  };
  std::vector<std::string> expected;
  for (int row = 0; row < 12; ++row)
    for (int col = 0; col < 3; ++col) expected.push_back("zq" + std::to_string(row) + "x" + std::to_string(col));
  // Both sides are sorted as strings, so "zq10x0" comes before "zq1x0"; only the same order on
  // both sides matters.
  std::sort(expected.begin(), expected.end());

  // Says who turns the page once the file is written: nobody, qpdf, or our own rotate_page.
  enum class Turn { None, Qpdf90, RotatePage270 };
  struct Case {
    const char* name;
    k::PdfShape shape;
    Turn turn = Turn::None;
  };
  std::vector<Case> cases;
  auto inherited = [&] {
    k::PdfShape s;
    s.inherit = true;
    s.extra_content = grid(0, 0);
    return s;
  };
  {
    Case c{"inherited box, inherited /Rotate 90", inherited()};
    c.shape.root_rotate = 90;
    cases.push_back(c);
  }
  cases.push_back({"inherited box, qpdf --rotate=+90", inherited(), Turn::Qpdf90});
  cases.push_back({"inherited box, rotate_page 270", inherited(), Turn::RotatePage270});
  {
    Case c{"crop box", {}};
    // This crop leaves out the whole first column and the rows below 200 and above 600, yet all 36
    // words are still expected: a crop box must not limit what is read.
    c.shape.crop_box = std::array<double, 4>{100, 200, 500, 600};
    c.shape.extra_content = grid(0, 0);
    cases.push_back(c);
  }
  {
    Case c{"box origin 300 300, rotated 270, crop box", {}};
    // The grid moves with the origin, so its words start between 330 and 770 across and 330 and
    // 1034 up, all inside this crop. The case tests shift, turn and crop together.
    c.shape.origin_x = c.shape.origin_y = 300;
    c.shape.page_rotate = {270};
    c.shape.crop_box = std::array<double, 4>{320, 320, 880, 1060};
    c.shape.extra_content = grid(300, 300);
    cases.push_back(c);
  }
  for (const auto& c : cases) {
    const std::string base = dir.file("base.pdf"), f = dir.file("case.pdf");
    // A case without a later turn is written straight to the file under test; the others go to
    // `base` first and reach `f` through the tool. Both names are overwritten by each case.
    k::write_pdf(c.turn == Turn::None ? f : base, c.shape);
    if (c.turn == Turn::Qpdf90) {
      ASSERT_EQ(k::run_command({"qpdf", "--rotate=+90:1", base, f}).exit_code, 0) << c.name;
    } else if (c.turn == Turn::RotatePage270) {
      ASSERT_TRUE(kavro_desktop_lib::pdf::pages::rotate_page(base, 0, 270, f).ok()) << c.name;
    }
    // Keeps only the grid's words, so other text on the page does not count, and sorts them
    // because reading order on a turned page may differ between readers.
    auto zq = [](std::vector<std::string> words) {
      std::vector<std::string> out;
      for (auto& w : words)
        if (w.rfind("zq", 0) == 0) out.push_back(w);
      std::sort(out.begin(), out.end());
      return out;
    };
    ASSERT_EQ(zq(words_of(k::pdftotext_raw(f))), expected) << c.name << ": the fixture shows every word";
    auto text = t::extract_page_text(f, 0);
    ASSERT_TRUE(text.ok()) << c.name;
    EXPECT_EQ(zq(words_of(*text)), expected) << c.name;
    auto blocks = t::get_text_blocks(f, 0);
    ASSERT_TRUE(blocks.ok()) << c.name;
    EXPECT_EQ(zq(block_words(*blocks)), expected) << c.name;
    for (const char* mode : {"contains", "whole-word", "regex"}) {
      // The regex needs the + because rows 10 and 11 have two digits. Whole-word mode gets a
      // complete grid word instead, as "zq" never stands alone on the page.
      const std::string query = std::string(mode) == "regex" ? "zq[0-9]+x1" : "zq";
      auto hits = t::search_pdf(f, std::string(mode) == "whole-word" ? "zq3x2" : query, mode);
      auto rects = t::get_search_rects(f, 0, std::string(mode) == "whole-word" ? "zq3x2" : query, mode);
      ASSERT_TRUE(hits.ok() && rects.ok()) << c.name;
      // "zq" occurs in all 12 * 3 words, the regex picks the middle column with its 12 rows, and
      // "zq3x2" occurs once. Hits and rectangles must reach the same number, so a word on a turned
      // page may not be split into several rectangles.
      const size_t want = std::string(mode) == "contains" ? 36 : std::string(mode) == "regex" ? 12 : 1;
      EXPECT_EQ(hits->size(), want) << c.name << " " << mode;
      EXPECT_EQ(rects->size(), want) << c.name << " " << mode;
    }
  }
}
