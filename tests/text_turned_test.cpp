// Text of turned pages and of lines in the standard fonts, judged by
// pdftotext and pdffonts: a page's text reads in order on every /Rotate
// (pdftotext reads the same words), search finds what it shows, and an
// edited line of a typesetter's Times page stays one line, in its place, in
// its own standard face; a line in Symbol or ZapfDingbats keeps that face
// and its own encoding.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "annot_fixtures.h"
#include "pdf_fixtures.h"
#include "src/pdf/text/search.h"
#include "src/pdf/editing/text_edit.h"
#include "src/pdf/text/text_read.h"
#include "text_fixtures.h"

namespace t = kavro_desktop_lib::pdf::text;
using namespace kavro_test;

namespace {

class TurnedText : public ::testing::Test {
 protected:
  void SetUp() override { ensure_pdfium_search_dirs(); }

  // groff's article, page 1 turned by `rotation`.
  std::string turned(int rotation) {
    const std::string plain = dir.file("plain.pdf");
    if (!std::filesystem::exists(plain)) groff_pdf(plain);
    const std::string out = dir.file("r" + std::to_string(rotation) + ".pdf");
    auto r = run_command({"qpdf", "--rotate=+" + std::to_string(rotation) + ":1", plain, out});
    EXPECT_LE(r.exit_code, 3) << r.err;
    return out;
  }
  TempDir dir;
};

// The line of the page's blocks whose text begins with `start`.
std::optional<t::TextLine> line_starting(const std::vector<t::TextBlock>& blocks, const std::string& start) {
  for (const auto& b : blocks)
    for (const auto& l : b.lines)
      if (l.text.rfind(start, 0) == 0) return l;
  return std::nullopt;
}

std::string squeezed(const std::string& s) { return std::regex_replace(s, std::regex(R"([ \t]+)"), " "); }

}  // namespace

TEST_F(TurnedText, EveryTurnReadsInOrderAndSearchFindsIt) {
  for (int rotation : {0, 90, 180, 270}) {
    const std::string pdf = turned(rotation);
    auto text = t::extract_page_text(pdf, 0);
    ASSERT_TRUE(text.ok()) << rotation;
    // pdftotext -raw: the glyphs in the order they are drawn, which is the
    // typesetter's reading order.
    const std::string reference = run_command({"pdftotext", "-q", "-raw", "-f", "1", "-l", "1", pdf, "-"}).out;
    EXPECT_EQ(words_of(*text), words_of(reference)) << "rotation " << rotation << "\n" << *text;
    auto hits = t::search_pdf(pdf, "subscriptions fall due in January", "substring");
    ASSERT_TRUE(hits.ok()) << rotation;
    EXPECT_EQ(hits->size(), 1u) << "rotation " << rotation;
  }
}

TEST_F(TurnedText, AnEditedLineStaysOneLineInItsPlaceAndFace) {
  struct Case {
    const char* start;  // the line edited
    const char* face;   // its standard face
  } cases[] = {{"Annual Report of the Society", "Times-Bold"}, {"First item of the list", "Times-Roman"}};
  for (int rotation : {0, 90, 180, 270}) {
    for (const auto& c : cases) {
      const std::string pdf = turned(rotation);
      auto blocks = t::get_text_blocks(pdf, 0);
      ASSERT_TRUE(blocks.ok());
      auto line = line_starting(*blocks, c.start);
      ASSERT_TRUE(line) << c.start << " at " << rotation;
      EXPECT_EQ(line->rotation, rotation);
      const std::string first_word = std::string(c.start).substr(0, std::string(c.start).find(' '));
      auto before = annot_fixtures::word_box(pdf, first_word);
      ASSERT_TRUE(before);

      t::TextEditPayload e{line->x, line->y, line->width, line->height, line->text, line->text + " 2025",
                           line->font_size, "#000000"};
      ASSERT_TRUE(t::apply_text_edits(pdf, 0, {e}).ok()) << c.start << " at " << rotation;

      // One line with the new word, every other line as it was.
      const std::string raw = squeezed(pdftotext_raw(pdf, 1));
      EXPECT_NE(raw.find(std::string(c.start) + " 2025\n"), std::string::npos) << rotation << "\n" << raw;
      EXPECT_NE(raw.find("Members are reminded"), std::string::npos) << rotation;
      // In its place.
      auto after = annot_fixtures::word_box(pdf, first_word);
      ASSERT_TRUE(after);
      EXPECT_NEAR(after->x_min, before->x_min, 1.5) << c.start << " at " << rotation;
      EXPECT_NEAR(after->y_min, before->y_min, 1.5) << c.start << " at " << rotation;
      // In its own face: no Helvetica joins the page, the face is still there.
      const std::string fonts = annot_fixtures::output_of({"pdffonts", pdf});
      EXPECT_EQ(fonts.find("Helvetica"), std::string::npos) << c.start << " at " << rotation << "\n" << fonts;
      EXPECT_NE(fonts.find(c.face), std::string::npos) << fonts;
    }
  }
}

namespace {

// A hand-written page with a line in each standard symbolic font, as such
// files set them: not embedded, no /Encoding (each font's own), and a
// Helvetica line for the rest.
std::string symbolic_pdf(const std::string& path) {
  QPDF q;
  q.emptyPDF();
  auto font = [&](const char* base) {
    return q.makeIndirectObject(QPDFObjectHandle::parse(std::string("<< /Type /Font /Subtype /Type1 /BaseFont /") + base + " >>"));
  };
  auto resources = QPDFObjectHandle::newDictionary();
  auto fonts = QPDFObjectHandle::newDictionary();
  fonts.replaceKey("/F1", font("Symbol"));
  fonts.replaceKey("/F2", font("ZapfDingbats"));
  fonts.replaceKey("/F3", q.makeIndirectObject(QPDFObjectHandle::parse(
                              "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")));
  resources.replaceKey("/Font", fonts);
  auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>");
  page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", q.newStream("BT /F3 14 Tf 72 740 Td (Greek letters and dingbats) Tj ET\n"
                                           "BT /F1 18 Tf 72 700 Td (abg) Tj ET\n"
                                           "BT /F2 18 Tf 72 650 Td (34) Tj ET\n"));
  QPDFPageDocumentHelper(q).addPage(q.makeIndirectObject(page), false);
  QPDFWriter w(q, path.c_str());
  w.write();
  return path;
}

}  // namespace

TEST_F(TurnedText, SymbolAndDingbatsLinesStayInTheirOwnFaceAndEncoding) {
  struct Case {
    const char* shown;  // the line as read (UTF-8)
    const char* added;  // typed after it
    const char* face;
  } cases[] = {
      // αβγ + " δε"
      {"\xce\xb1\xce\xb2\xce\xb3", " \xce\xb4\xce\xb5", "Symbol"},
      // ✓✔ + " ✈"
      {"\xe2\x9c\x93\xe2\x9c\x94", " \xe2\x9c\x88", "ZapfDingbats"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.face);
    const std::string pdf = symbolic_pdf(dir.file(std::string(c.face) + ".pdf"));
    auto blocks = t::get_text_blocks(pdf, 0);
    ASSERT_TRUE(blocks.ok());
    auto line = line_starting(*blocks, c.shown);
    ASSERT_TRUE(line);
    t::TextEditPayload e{line->x, line->y, line->width, line->height, line->text, line->text + c.added,
                         line->font_size, "#000000"};
    ASSERT_TRUE(t::apply_text_edits(pdf, 0, {e}).ok());
    std::string report;
    EXPECT_TRUE(qpdf_check_clean(pdf, &report)) << report;
    const std::string text = pdftotext(pdf, 1);
    EXPECT_NE(text.find(std::string(c.shown) + c.added), std::string::npos) << text;
    EXPECT_NE(text.find("Greek letters and dingbats"), std::string::npos) << text;
    // The face is the page's own, not embedded; nothing else joined the page.
    const std::string fonts = annot_fixtures::output_of({"pdffonts", pdf});
    EXPECT_NE(fonts.find(std::string(c.face) + " "), std::string::npos) << fonts;
    std::istringstream rows(fonts);
    std::string row;
    int listed = 0;
    for (int n = 0; std::getline(rows, row); ++n) {
      if (n < 2 || row.empty()) continue;
      ++listed;
      EXPECT_NE(row.find(" no  "), std::string::npos) << "embedded: " << row;
    }
    EXPECT_EQ(listed, 3) << fonts;
  }
}
