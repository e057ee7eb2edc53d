// pdf_to_csv and pdf_to_txt: the cell and row rules, then whole files from a
// spreadsheet-like page and a multi-page report compared with pdftotext,
// and bad input that leaves everything as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "pdf_fixtures.h"
#include "src/pdf/convert/text_export.h"
#include "text_fixtures.h"

using namespace kavro_desktop_lib::pdf::convert;
using namespace kavro_test;

namespace {

const std::string kBom = "\xEF\xBB\xBF";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1) out.push_back(text.substr(start, lf - start));
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

// A page laid out like a spreadsheet export: each cell is its own text
// object at its column's x; one header row and two data rows; the total row
// is one string whose cells are set apart by double spaces.
std::string spreadsheet_pdf(const std::string& path) {
  const std::vector<std::vector<std::string>> rows = {
      {"Prodotto", "Quantita", "Prezzo"}, {"Mele", "12", "3.50"}, {"Pere", "7", "4.20"}};
  std::string content;
  double y = 600;
  for (const auto& row : rows) {
    double x = 72;
    for (const auto& cell : row) {
      content += "BT /F1 11 Tf 1 0 0 1 " + std::to_string(x) + " " + std::to_string(y) + " Tm (" + cell + ") Tj ET\n";
      x += 150;
    }
    y -= 20;
  }
  content += "BT /F1 11 Tf 1 0 0 1 72 " + std::to_string(y) + " Tm (Totale\\t19\\t=SOMMA) Tj ET\n";
  PdfShape shape;
  shape.extra_content = content;
  write_pdf(path, shape);
  return path;
}

}  // namespace

TEST(CsvCell, GuardsFormulasAndQuotesWhatSpreadsheetsSplit) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"=SUM(A1:A3)", "'=SUM(A1:A3)"}, {"@A1", "'@A1"},       {"-12.50", "-12.50"},   {"-", "-"},
      {"+", "+"},                     {"+1,5", "\"+1,5\""},  {"-1e3", "'-1e3"},       {"-1;2", "'-1;2"},
      {"+39 06 1234", "'+39 06 1234"}, {"a;b", "a;b"},        {"\"hi\"", "\"\"\"hi\"\"\""}, {"", ""},
      {"\tx", "'\tx"},                {"a\nb", "\"a\nb\""},  {"=1,2", "\"'=1,2\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(csv_cell(in), out) << in;
}

TEST(CsvRows, LinesCellsAndThePageEnd) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"riga uno\r\nriga  due\r\n\r\n   \r\nfine", "riga uno\nriga,due\nfine\n\n"},
      {"Nome  Cognome   Città", "Nome,Cognome,Città\n\n"},
      {"Via Roma 1", "Via Roma 1\n\n"},
      {"Totale:  1.234,50", "Totale:,\"1.234,50\"\n\n"},
      {"a\t\tb", "a,,b\n\n"},
      {"x \t y", "x,y\n\n"},
      {" \t \n", "\n"},
      {"", "\n"},
      {"ends with lf\n", "ends with lf\n\n"},
      {"cr\rinside", "cr\rinside\n\n"},  // a lone CR stays in its cell, which is then quoted
      {"w1  w2  w3  w4  w5  w6  w7  w8  w9  w10  w11  w12", "w1,w2,w3,w4,w5,w6,w7,w8,w9,w10  w11  w12\n\n"},
  };
  for (auto [in, out] : cases) {
    if (in == "cr\rinside") out = "\"cr\rinside\"\n\n";
    EXPECT_EQ(csv_page_rows(in), out) << in;
  }
}

TEST(TxtHeading, EveryPageButTheFirst) {
  EXPECT_EQ(txt_page_heading(0), "");
  EXPECT_EQ(txt_page_heading(1), "\n\n--- Pagina 2 ---\n\n");
  EXPECT_EQ(txt_page_heading(11), "\n\n--- Pagina 12 ---\n\n");
}

TEST(PdfToCsv, SpreadsheetRowsCarryTheWordsPdftotextReads) {
  TempDir dir;
  const std::string in = spreadsheet_pdf(dir.file("sheet.pdf")), out = dir.file("sheet.csv");
  auto a = invoke("pdf_to_csv", {{"path", in}, {"outputPath", out}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_TRUE(a.value.is_null());
  std::string csv = read_bytes(out);
  ASSERT_EQ(csv.substr(0, 3), kBom);
  EXPECT_EQ(csv.find('\r'), std::string::npos);
  ASSERT_GE(csv.size(), 5u);
  EXPECT_EQ(csv.substr(csv.size() - 2), "\n\n") << "the page ends with an empty line";

  // Every word pdftotext finds is in the file, in the same order, and the
  // formula-looking cell is defused.
  std::string flat;
  for (const auto& line : lines_of(csv.substr(3))) flat += line + " ";
  for (char& c : flat)
    if (c == ',') c = ' ';
  std::vector<std::string> ours = words_of(flat), theirs = words_of(pdftotext_raw(in));
  // The fixture's own header lines ("Kavro page 1", "alpha beta gamma") come
  // too. pdftotext runs the tab-separated total row together; that row is
  // checked on its own below.
  ASSERT_FALSE(theirs.empty());
  EXPECT_EQ(theirs.back(), "Totale19=SOMMA");
  theirs.pop_back();
  ASSERT_GE(ours.size(), 3u);
  ours.resize(ours.size() - 3);
  EXPECT_EQ(ours, theirs);
  EXPECT_NE(csv.find("\nTotale,19,'=SOMMA\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find("Mele"), std::string::npos);
}

TEST(PdfToTxt, MultiPageReportMatchesPdftotextPageByPage) {
  TempDir dir;
  const std::string in = text_pdf(dir.file("report.pdf"), 3), out = dir.file("report.txt");
  auto a = invoke("pdf_to_txt", {{"path", in}, {"outputPath", out}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  std::string txt = read_bytes(out);
  ASSERT_EQ(txt.substr(0, 3), kBom);
  txt = txt.substr(3);
  EXPECT_EQ(txt.find("--- Pagina 1 ---"), std::string::npos);
  size_t h2 = txt.find("\n\n--- Pagina 2 ---\n\n"), h3 = txt.find("\n\n--- Pagina 3 ---\n\n");
  ASSERT_NE(h2, std::string::npos);
  ASSERT_NE(h3, std::string::npos);
  const std::vector<std::string> pages = {txt.substr(0, h2), txt.substr(h2 + 20, h3 - h2 - 20), txt.substr(h3 + 20)};
  for (int p = 0; p < 3; ++p) EXPECT_EQ(words_of(pages[p]), words_of(pdftotext_raw(in, p + 1))) << "page " << p + 1;

  // The same document as CSV: one closing empty line per page.
  auto c = invoke("pdf_to_csv", {{"path", in}, {"outputPath", dir.file("report.csv")}});
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(read_bytes(dir.file("report.csv")), kBom + "Kavro page 1\nalpha beta gamma\n\nKavro page 2\nalpha beta gamma\n\n"
                                                       "Kavro page 3\nalpha beta gamma\n\n");
}

TEST(PdfToTextExport, BadInputGivesAClearErrorAndChangesNothing) {
  TempDir dir;
  const std::string pdf = text_pdf(dir.file("doc.pdf"), 1);
  const std::string original = read_bytes(pdf);
  write_bytes(dir.file("not.pdf"), "this is not a PDF at all");
  encrypt_pdf(pdf, dir.file("locked.pdf"));
  write_bytes(dir.file("keep.csv"), "old contents");
  struct Case {
    std::string path, output, message_part;
  };
  const std::vector<Case> cases = {
      {dir.file("not.pdf"), dir.file("keep.csv"), "not a PDF"},
      {dir.file("locked.pdf"), dir.file("keep.csv"), "password"},
      {dir.file("missing.pdf"), dir.file("keep.csv"), "No such file"},
      {pdf, pdf, "coincide con il file di origine"},
      {pdf, dir.file("no/such/folder/out.csv"), "Directory di destinazione non esiste"},
      {"/etc/passwd", dir.file("keep.csv"), "Accesso negato"},
  };
  for (const char* command : {"pdf_to_csv", "pdf_to_txt"}) {
    for (const auto& c : cases) {
      auto a = invoke(command, {{"path", c.path}, {"outputPath", c.output}});
      EXPECT_FALSE(a.ok) << command << " " << c.path;
      EXPECT_NE(message_of(a).find(c.message_part), std::string::npos) << command << ": " << message_of(a);
      EXPECT_EQ(read_bytes(dir.file("keep.csv")), "old contents");
      EXPECT_EQ(read_bytes(pdf), original);
    }
  }
  // A write that fails names the format and leaves the old file alone.
  std::filesystem::create_directory(dir.file("a_folder"));
  auto a = invoke("pdf_to_txt", {{"path", pdf}, {"outputPath", dir.file("a_folder")}});
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("a_folder")));
}
