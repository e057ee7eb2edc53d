// Page text for the assistant: ranges, the compact form, the argument
// record in both its forms, and refusals, with poppler's reading of the
// same pages as the outside check.
#include <gtest/gtest.h>

#include "src/ai.h"
#include "tests/pdf_fixtures.h"

namespace kavro_test {
namespace {

using nlohmann::json;
namespace ai = kavro_desktop_lib::ai;

// A hand-written PDF without a cross-reference table (the reader rebuilds
// it): `pages` pages whose content streams are empty.
std::string bare_pdf(int pages) {
  // Object 1 is the catalog and 2 the page tree, so page i takes number 3 + 2i and its content
  // stream the one after. Two pages give pages 3 and 5 with streams 4 and 6; zero pages give an
  // empty Kids list and a Count of 0.
  std::string kids, objects;
  for (int i = 0; i < pages; ++i) {
    int n = 3 + 2 * i;
    kids += std::to_string(n) + " 0 R ";
    objects += std::to_string(n) + " 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents " +
               std::to_string(n + 1) + " 0 R >> endobj\n" + std::to_string(n + 1) +
               " 0 obj << /Length 0 >> stream\n\nendstream endobj\n";
  }
  return "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n2 0 obj << /Type /Pages /Kids [" + kids +
         "] /Count " + std::to_string(pages) + " >> endobj\n" + objects + "trailer << /Root 1 0 R >>\n%%EOF\n";
}

class AiPages : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so the search directories are set before a document is
  // opened. Each test also gets its own temporary directory.
  void SetUp() override { ensure_pdfium_search_dirs(); }
  TempDir dir;
};

// Lines are split at "\n" only, trimmed at both ends and joined without a final newline. Spaces
// inside a line stay: "  a  b  " becomes "a  b".
TEST(AiCompactText, KeepsTheNonBlankLinesTrimmed) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"one", "one"},
      {"  a  b  \r\n\r\n   \n\tc\r\n", "a  b\nc"},
      {"x\ry\n", "x\ry"},          // a lone carriage return is a character
      {"a\n\xE3\x80\x80\n b", "a\nb"},  // U+3000 is white space
      {"\n\n", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ai::compact_text(in), out) << in;
}

// The range is zero-based and its end is exclusive. A start past the end is cut to the page count,
// so 5 of 3 gives (3, 3), and an end before the start is raised to it, so 2 to 1 gives the empty
// (2, 2) and not a reversed range.
TEST(AiPageRange, CutsTheRangeToTheDocument) {
  using R = std::pair<uint32_t, uint32_t>;
  EXPECT_EQ(ai::page_range(3, std::nullopt, std::nullopt), R(0, 3));
  EXPECT_EQ(ai::page_range(3, 5u, std::nullopt), R(3, 3));
  EXPECT_EQ(ai::page_range(3, std::nullopt, 0u), R(0, 0));
  EXPECT_EQ(ai::page_range(3, 2u, 1u), R(2, 2));
  EXPECT_EQ(ai::page_range(10, 2u, 1000u), R(2, 10));
}

TEST_F(AiPages, EachPageOfTheRangeWithItsCompactTextAsPopplerReadsIt) {
  PdfShape shape;
  shape.pages = 10;
  // A line with spaces around it and a two-byte letter (WinAnsi 0xE0: à).
  shape.extra_content = "BT /F1 12 Tf 72 600 Td (   Citt\\340 vecchia   ) Tj ET\n";
  std::string pdf = dir.file("ten.pdf");
  write_pdf(pdf, shape);
  // Pages 2 to 1000 of a ten-page document are cut to indexes 2 to 9, which makes the eight
  // entries expected below.
  Answer a = invoke("extract_document_pages", {{"request", {{"path", pdf}, {"page_from", 2}, {"page_to", 1000}}}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  ASSERT_EQ(a.value.size(), 8u);
  for (size_t k = 0; k < a.value.size(); ++k) {
    const json& p = a.value[k];
    EXPECT_EQ(p["page_index"], 2 + k);
    std::string text = p["text"];
    // pdftotext counts pages from 1, so index 2 is its page 3. It ends a page with a form feed,
    // which is cut off before the comparison.
    std::string poppler = pdftotext(pdf, static_cast<int>(3 + k));
    EXPECT_EQ(text, ai::compact_text(poppler.substr(0, poppler.find('\f')))) << "poppler reads the page otherwise";
    EXPECT_EQ(text, "Kavro page " + std::to_string(3 + k) + "\nalpha beta gamma\nCittà vecchia");
    // char_count counts characters while size() counts bytes. The "à" takes two bytes in UTF-8,
    // hence one less.
    EXPECT_EQ(p["char_count"], text.size() - 1);  // one letter of two bytes
  }
}

TEST_F(AiPages, TheRequestRecordInItsForms) {
  std::string pdf = text_pdf(dir.file("three.pdf"), 3);
  struct Case {
    json request;
    std::vector<int> pages;
  };
  // The array form lists path, start and end in that order, and null means the same as leaving the
  // bound out. Start 1 with end 2 gives just page 1, and 1 to 1 gives nothing. An empty range is a
  // success with no entries, not an error.
  const std::vector<Case> cases = {
      {{{"path", pdf}}, {0, 1, 2}},
      {{{"path", pdf}, {"page_from", nullptr}, {"page_to", nullptr}}, {0, 1, 2}},
      {json::array({pdf, nullptr, nullptr}), {0, 1, 2}},
      {json::array({pdf, 1, 2}), {1}},
      {{{"path", pdf}, {"pageFrom", 2}, {"pageTo", 3}}, {0, 1, 2}},  // other names are ignored
      {{{"path", pdf}, {"page_from", 5}}, {}},
      {{{"path", pdf}, {"page_to", 0}}, {}},
      {{{"path", pdf}, {"page_from", 1}, {"page_to", 1}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.dump());
    Answer a = invoke("extract_document_pages", {{"request", c.request}});
    ASSERT_TRUE(a.ok) << a.value.dump();
    std::vector<int> got;
    for (const auto& p : a.value) got.push_back(p["page_index"]);
    EXPECT_EQ(got, c.pages);
  }
}

TEST_F(AiPages, RefusedRequestsAndDocuments) {
  std::string pdf = text_pdf(dir.file("one.pdf"), 1);
  std::string locked = dir.file("locked.pdf");
  encrypt_pdf(pdf, locked);
  // qpdf writes the page-less document with a proper cross-reference table.
  std::string empty = dir.file("empty.pdf");
  write_bytes(dir.file("bare.pdf"), bare_pdf(0));
  // qpdf exits with 3 when it succeeded with warnings, which is to be expected for an input whose
  // cross-reference table has to be rebuilt. The page count on the next line confirms that the
  // output is usable.
  ASSERT_LE(run_command({"qpdf", dir.file("bare.pdf"), empty}).exit_code, 3);
  ASSERT_EQ(qpdf_page_count(empty), 0);
  std::string not_pdf = dir.file("notes.pdf");
  write_bytes(not_pdf, "just some words\n");
  struct Case {
    json request;
    json error;  // the KavroError, or the surface's string
  };
  const std::string bad = "invalid args `request` for command `extract_document_pages`: ";
  // A whole number written as 2.0 is still refused, and 4294967296 is one more than a u32 holds.
  // The array form needs all three elements, even null ones. Refused paths come back with kind
  // "pdf" and not "ai". For the document without pages, being empty is reported although the start
  // of 7 is out of range too.
  const std::vector<Case> cases = {
      {{{"path", pdf}, {"page_from", 2.0}}, bad + "invalid type: floating point `2.0`, expected u32"},
      {{{"path", pdf}, {"page_from", -1}}, bad + "invalid value: integer `-1`, expected u32"},
      {{{"path", pdf}, {"page_to", 4294967296LL}}, bad + "invalid value: integer `4294967296`, expected u32"},
      {{{"page_from", 0}}, bad + "missing field `path`"},
      {"one.pdf", bad + "invalid type: string \"one.pdf\", expected struct DocumentPagesRequest"},
      {json::array({pdf, nullptr}), bad + "invalid length 2, expected struct DocumentPagesRequest with 3 elements"},
      {{{"path", "/etc/passwd"}}, {{"kind", "pdf"}, {"code", "pdf"},
                                   {"message", "Accesso negato: il percorso ricade in una zona protetta (/etc)"}}},
      {{{"path", dir.file("../x/../one.pdf")}}, {{"kind", "pdf"}, {"code", "pdf"},
                                                 {"message", "Path non valido: contiene segmenti '..'"}}},
      {{{"path", empty}, {"page_from", 7}}, {{"kind", "ai"}, {"code", "document_empty"},
                                             {"message", "Il documento non contiene pagine"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.dump());
    Answer a = invoke("extract_document_pages", {{"request", c.request}});
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.value, c.error);
  }
  // An encrypted file, a file that is no PDF and a missing one all fail at loading and share the
  // code and the start of the message. The rest depends on the cause, so it is not compared.
  for (const std::string& path : {locked, not_pdf, dir.file("missing.pdf")}) {
    SCOPED_TRACE(path);
    Answer a = invoke("extract_document_pages", {{"request", {{"path", path}}}});
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.value["kind"], "ai");
    EXPECT_EQ(a.value["code"], "ai");
    EXPECT_EQ(a.value["message"].get<std::string>().rfind("Caricamento PDF fallito: ", 0), 0u) << a.value.dump();
  }
}

// Pages with nothing on them keep their place in the answer with an empty text and a count of 0,
// so the entries still line up with the page numbers.
TEST_F(AiPages, APageWithoutTextIsEmpty) {
  std::string pdf = dir.file("scan.pdf");
  write_bytes(pdf, bare_pdf(2));
  Answer a = invoke("extract_document_pages", {{"request", {{"path", pdf}}}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value, json::parse(R"([{"page_index":0,"text":"","char_count":0},{"page_index":1,"text":"","char_count":0}])"));
}

}  // namespace
}  // namespace kavro_test
