/*
 * Runs the search on PDFs that the tests write into a temporary folder. search_pdf covers the
 * pages of a document and returns each hit with its page, a snippet and the place of the match
 * inside that snippet, while get_search_rects takes one page and returns rectangles. The fixture
 * sets up the PDFium search folders before a test body runs, and pages_with turns lists of lines
 * into pages at known heights, which lets the tests check offsets, counts and positions.
 */
#include <gtest/gtest.h>

#include "src/pdf/text/search.h"
#include "tests/content_stream_fixtures.h"
#include "tests/pdf_fixtures.h"

namespace t = kavro_desktop_lib::pdf::text;
using kavro_test::TempDir;

namespace {

class TextSearch : public ::testing::Test {
 protected:
  void SetUp() override { kavro_test::ensure_pdfium_search_dirs(); }
  TempDir dir;
};

// Pages whose Helvetica lines are `lines[page]`, one Tj per line.
std::string pages_with(const std::string& path, const std::vector<std::vector<std::string>>& lines) {
  auto q = kavro_test::new_pdf();
  auto font = kavro_test::standard_font(*q);
  for (const auto& page : lines) {
    std::string c;
    double y = 750;
    for (const auto& l : page) {
      // The line goes into a PDF literal string unescaped, so it must hold no backslash and no
      // unbalanced parenthesis.
      c += "BT /F1 10 Tf 50 " + std::to_string(y) + " Td (" + l + ") Tj ET\n";
      // Line n of a page, counted from 0, has its baseline at 750 - 14n, which the rectangle test
      // relies on.
      y -= 14;
    }
    kavro_test::add_page(*q, c, kavro_test::font_resources(*q, "F1", font));
  }
  kavro_test::save(*q, path);
  return path;
}

}  // namespace

TEST_F(TextSearch, ModesAcrossPages) {
  auto path = pages_with(dir.file("s.pdf"), {{"xaBab"}, {"cat concat cat_1 cat."}, {"Ab CD"}});
  struct Case {
    std::string query, mode;
    std::vector<std::tuple<uint32_t, size_t, size_t>> hits;  // page, match_start, match_len
  } cases[] = {
      {"AB", "contains", {{0, 1, 2}, {0, 3, 2}, {2, 0, 2}}},
      {"cat", "whole-word", {{1, 0, 3}, {1, 17, 3}}},
      {"[A-Z]+", "regex", {{0, 2, 1}, {2, 0, 1}, {2, 3, 2}}},
      {"(", "regex", {}},
      {"  ab", "contains", {}},
      {"   ", "whole-word", {}},
  };
  for (const auto& c : cases) {
    auto r = t::search_pdf(path, c.query, c.mode);
    ASSERT_TRUE(r.ok()) << c.query;
    std::vector<std::tuple<uint32_t, size_t, size_t>> got;
    for (const auto& h : *r) {
      got.emplace_back(h.page_index, h.match_start, h.match_len);
      EXPECT_LE(h.match_start + h.match_len, h.snippet.size());
    }
    EXPECT_EQ(got, c.hits) << c.query << " / " << c.mode;
  }
  auto first = t::search_pdf(path, "AB", "");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ((*first)[0].snippet, "xaBab");
  EXPECT_EQ(t::to_json((*first)[0]).dump(), R"({"match_len":2,"match_start":1,"page_index":0,"snippet":"xaBab"})");
}

TEST_F(TextSearch, StopsAtTwoHundredHits) {
  std::vector<std::string> lines;
  // 25 lines of ten words make 250 hits, so the limit of 200 falls inside the first page and the
  // later pages add none.
  for (int i = 0; i < 25; ++i) lines.push_back("hit hit hit hit hit hit hit hit hit hit");
  auto path = pages_with(dir.file("many.pdf"), {lines, {"hit"}, {"hit"}});
  auto r = t::search_pdf(path, "HIT", "whole-word");
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 200u);
  for (const auto& h : *r) EXPECT_EQ(h.page_index, 0u);
  // Snippets are cut from the page text around each hit.
  const auto& mid = (*r)[100];
  EXPECT_EQ(mid.snippet.substr(mid.match_start, mid.match_len), "hit");
  EXPECT_LE(mid.snippet.size(), 3u + 80u + 2u);
}

TEST_F(TextSearch, Errors) {
  auto path = pages_with(dir.file("e.pdf"), {{"text"}});
  auto refused = t::search_pdf("/etc/passwd", "x", "");
  EXPECT_FALSE(refused.ok());
  kavro_test::write_bytes(dir.file("junk.pdf"), "junk");
  auto junk = t::search_pdf(dir.file("junk.pdf"), "x", "");
  ASSERT_FALSE(junk.ok());
  EXPECT_EQ(junk.error().kind(), std::string("pdf"));
  // A blank query never opens the file.
  auto blank = t::search_pdf(dir.file("junk.pdf"), " \t", "");
  ASSERT_TRUE(blank.ok());
  EXPECT_TRUE(blank->empty());
}

TEST_F(TextSearch, RectanglesPerMode) {
  auto path = pages_with(dir.file("r.pdf"), {{"aaaa", "abab ab", "ba a a", "Tel 0471"}});
  struct Case {
    std::string query, mode;
    size_t rects;
  } cases[] = {
      {"aa", "contains", 2},       // non-overlapping: positions 0 and 2
      {"ab", "whole-word", 1},     // only the last ab
      {"a a", "whole-word", 1},    // the window after a rejected one is still tried
      {"[0-9]+", "regex", 1},
      {"a*", "regex", 7},          // "aaaa", "a", "a", "a", "a", "a", "a"
      {"zzz", "contains", 0},
      {"(", "regex", 0},
  };
  for (const auto& c : cases) {
    // A rectangle belongs to a match with some length: a* also matches the empty string, but only
    // its runs of a count here, 1 + 3 + 3 on the first three lines.
    auto r = t::get_search_rects(path, 0, c.query, c.mode);
    ASSERT_TRUE(r.ok()) << c.query;
    EXPECT_EQ(r->size(), c.rects) << c.query << " / " << c.mode;
  }
  auto digits = t::get_search_rects(path, 0, "[0-9]+", "regex");
  ASSERT_EQ(digits->size(), 1u);
  const auto& d = (*digits)[0];
  EXPECT_LT(d.left, d.right);
  EXPECT_LT(d.bottom, d.top);
  EXPECT_GT(d.left, 50 + 10);  // starts after "Tel "
  // The digits stand on the fourth line, baseline 750 - 42 = 708, and have no descenders, so the
  // bottom of the box lies near it.
  EXPECT_NEAR(d.bottom, 750 - 3 * 14, 3);

  // Page index 3 does not exist in this one-page file: a real query fails, while a blank one is
  // answered before the page matters.
  EXPECT_FALSE(t::get_search_rects(path, 3, "a", "").ok());
  auto blank = t::get_search_rects(path, 3, "  ", "");
  ASSERT_TRUE(blank.ok());
  EXPECT_TRUE(blank->empty());
}

// Characters beyond the Basic Multilingual Plane take two UTF-16 units each:
// the text after them must still be read.
TEST_F(TextSearch, TextAfterAstralCharactersIsRead) {
  auto q = kavro_test::new_pdf();
  auto font = kavro_test::standard_font(*q);
  // Only code 41 (A) is mapped, to the surrogate pair of U+1D400.
  const std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Astral def\n"
      "1 begincodespacerange <00> <FF> endcodespacerange\n"
      "1 beginbfchar <41> <D835DC00> endbfchar\nendcmap CMapName currentdict /CMap defineresource pop end end\n";
  font.replaceKey("/ToUnicode", q->makeIndirectObject(QPDFObjectHandle::newStream(q.get(), cmap)));
  kavro_test::add_page(*q, "BT /F1 10 Tf 50 700 Td (AAAAAAAAAAAA zephyr) Tj ET\n",
                       kavro_test::font_resources(*q, "F1", font));
  const std::string path = dir.file("astral.pdf");
  kavro_test::save(*q, path);

  auto r = t::search_pdf(path, "zephyr", "contains");
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 1u);
  // The snippet starts 40 bytes before the hit, widened to whole characters.
  std::string bold_a10;
  for (int i = 0; i < 10; ++i) bold_a10 += "\xF0\x9D\x90\x80";  // U+1D400
  // The hit starts at byte 12 * 4 + 1 = 49 of the page text. 40 bytes back is 9, inside the third
  // character, so the snippet starts at 8: two of the twelve characters are left out and the match
  // sits at 49 - 8 = 41.
  EXPECT_EQ((*r)[0].snippet, bold_a10 + " zephyr");
  EXPECT_EQ((*r)[0].match_start, 41u);
}
