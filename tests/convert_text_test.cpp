// pdf_to_csv and pdf_to_txt: the cell and row rules, then whole files from a
// spreadsheet-like page and a multi-page report compared with pdftotext,
// and bad input that leaves everything as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "pdf_fixtures.h"
#include "src/pdf/text/column_gaps.h"
#include "src/pdf/convert/text_export.h"
#include "src/pdf/text/pdfium_text.h"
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

TEST(TxtText, HyphenatedWordsAndLineEndsAsThePageShowsThem) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"disease\x02" "resistant crops", "disease-\nresistant crops"},
      {"a\x02\r\nb", "a-\nb"},
      {"one\r\ntwo\r\n", "one\ntwo\n"},
      {"lone\rcr\nlf", "lone\rcr\nlf"},
      {"end\x02", "end-"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_as_shown(c.in), c.out) << c.in;
}

TEST(PdfToTxt, AHyphenatedLineEndReadsAsPdftotextShowsIt) {
  TempDir dir;
  PdfShape shape;
  shape.extra_content =
      "BT /F1 12 Tf 72 500 Td (The crop is disease-) Tj 0 -14 Td (resistant and strong.) Tj 0 -14 Td (Last line) Tj ET\n";
  const std::string in = dir.file("hyphen.pdf"), out = dir.file("hyphen.txt");
  write_pdf(in, shape);
  ASSERT_TRUE(invoke("pdf_to_txt", {{"path", in}, {"outputPath", out}}).ok);
  const std::string txt = read_bytes(out).substr(3);
  EXPECT_EQ(txt.find('\r'), std::string::npos) << "one kind of line ending";
  EXPECT_EQ(txt.find('\x02'), std::string::npos);
  // pdftotext -raw keeps the page's lines, the hyphen at the line's end.
  const auto theirs = lines_of(run_command({"pdftotext", "-q", "-raw", in, "-"}).out);
  const auto ours = lines_of(txt);
  for (const char* line : {"The crop is disease-", "resistant and strong."}) {
    EXPECT_NE(std::find(theirs.begin(), theirs.end(), line), theirs.end()) << line;
    EXPECT_NE(std::find(ours.begin(), ours.end(), line), ours.end()) << txt;
  }
  // The CSV export gives the same two lines as two rows.
  ASSERT_TRUE(invoke("pdf_to_csv", {{"path", in}, {"outputPath", dir.file("hyphen.csv")}}).ok);
  const auto rows = lines_of(read_bytes(dir.file("hyphen.csv")).substr(3));
  EXPECT_NE(std::find(rows.begin(), rows.end(), "The crop is disease-"), rows.end()) << read_bytes(dir.file("hyphen.csv"));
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
      {dir.file("not.pdf"), dir.file("keep.csv"), "non è un PDF"},
      {dir.file("locked.pdf"), dir.file("keep.csv"), "password"},
      {dir.file("missing.pdf"), dir.file("keep.csv"), "File o directory non esistente"},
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

namespace {

using kavro_desktop_lib::pdf::text::detail::PageChars;

// One line of characters 5 wide and 8 high, glyphs 0.5 apart inside a word;
// `words` are the words with the gap (from the last glyph's right edge)
// before each; a space character without area lies in every gap, as PDFium
// writes it.
PageChars line_of(const std::vector<std::pair<float, std::string>>& words, float baseline = 100) {
  PageChars c;
  float x = 50;
  auto push = [&](char32_t code, float l, float r, bool area) {
    c.code.push_back(code);
    c.left.push_back(l), c.right.push_back(area ? r : l);
    c.bottom.push_back(baseline), c.top.push_back(area ? baseline + 8 : baseline);
    c.origin_x.push_back(l), c.origin_y.push_back(baseline);
    c.readable.push_back(true);
  };
  for (size_t w = 0; w < words.size(); ++w) {
    if (w) {
      push(U' ', x, x, false);
      x += words[w].first;
    }
    for (size_t k = 0; k < words[w].second.size(); ++k) {
      if (k) x += 0.5f;
      push(static_cast<char32_t>(words[w].second[k]), x, x + 5, true);
      x += 5;
    }
  }
  return c;
}

// `more`'s characters after `c`'s: the next line of a page.
void append(PageChars& c, const PageChars& more) {
  for (size_t i = 0; i < more.size(); ++i) {
    c.code.push_back(more.code[i]);
    c.left.push_back(more.left[i]), c.right.push_back(more.right[i]);
    c.bottom.push_back(more.bottom[i]), c.top.push_back(more.top[i]);
    c.origin_x.push_back(more.origin_x[i]), c.origin_y.push_back(more.origin_y[i]);
    c.readable.push_back(more.readable[i]);
  }
}

// A row whose cells start at the given x; the words of a cell are 3 apart.
PageChars row_of(const std::vector<std::pair<float, std::string>>& cells, float baseline) {
  PageChars c;
  for (const auto& [x, text] : cells) {
    std::vector<std::pair<float, std::string>> words;
    for (size_t start = 0; start <= text.size();) {
      size_t sp = text.find(' ', start);
      words.push_back({words.empty() ? 0.f : 3.f, text.substr(start, sp - start)});
      if (sp == std::string::npos) break;
      start = sp + 1;
    }
    PageChars cell = line_of(words, baseline);
    for (size_t i = 0; i < cell.size(); ++i) cell.left[i] += x - 50, cell.right[i] += x - 50, cell.origin_x[i] += x - 50;
    // The space PDFium writes between two cells.
    if (!c.code.empty()) c.code.push_back(U' '), c.left.push_back(x - 1), c.right.push_back(x - 1), c.bottom.push_back(baseline),
        c.top.push_back(baseline), c.origin_x.push_back(x - 1), c.origin_y.push_back(baseline), c.readable.push_back(true);
    append(c, cell);
  }
  return c;
}

// The characters flagged as starting a new cell.
std::string cell_starts(const PageChars& c) {
  auto tabs = column_gaps(c);
  std::string out;
  for (size_t i = 0; i < c.size(); ++i)
    if (tabs[i]) out += static_cast<char>(c.code[i]);
  return out;
}

}  // namespace

TEST(CsvColumns, GapsWiderThanTheLinesWordSpaceStartCells) {
  struct Case {
    const char* what;
    std::vector<std::pair<float, std::string>> words;
    std::string starts;
  } cases[] = {
      {"prose", {{0, "alpha"}, {3, "beta"}, {3.2f, "gamma"}, {2.8f, "delta"}}, ""},
      {"a justified line stretches every space alike", {{0, "alpha"}, {7, "beta"}, {7, "gamma"}, {7.5f, "delta"}}, ""},
      {"a sentence's end in a justified line", {{0, "end."}, {13, "Next"}, {7, "word"}}, ""},
      {"a row of cells, one with two words", {{0, "1"}, {22, "Alice"}, {3, "Rossi"}, {30, "Milano"}, {40, "38"}}, "AM3"},
      {"a row of cells only", {{0, "1"}, {20, "38"}, {25, "14.75"}}, "31"},
      {"cells closer than the line's median width stay joined", {{0, "1"}, {4, "38"}, {4, "14"}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cell_starts(line_of(c.words)), c.starts) << c.what;
}

TEST(CsvColumns, EachLineHasItsOwnWordSpace) {
  // Two lines: narrow spaces above, stretched ones below (a justified line);
  // a gap that is a column above is an ordinary space below.
  PageChars top = line_of({{0, "ab"}, {3, "cd"}, {12, "ef"}}, 200);
  PageChars bottom = line_of({{0, "gh"}, {7, "ij"}, {7.5f, "kl"}, {12, "mn"}}, 100);
  PageChars both = top;
  append(both, bottom);
  EXPECT_EQ(cell_starts(both), "e");

  // A row made only of cells under lines of prose is measured by the page's
  // word space: its first, narrowest gap is a column too.
  PageChars page = line_of({{0, "alpha"}, {3, "beta"}, {3, "gamma"}}, 300);
  PageChars row = line_of({{0, "N."}, {9, "Nome"}, {30, "Citta"}}, 280);
  append(page, row);
  EXPECT_EQ(cell_starts(page), "NC");
}

// A page of lines, one a row.
PageChars page_of(const std::vector<PageChars>& rows) {
  PageChars page;
  for (const auto& r : rows) append(page, r);
  return page;
}

TEST(CsvColumns, ATablesColumnsComeFromTheGapsThatRunDownItsRows) {
  // The numbers column sits close to the names: in the data rows that gap is
  // narrower than a strong one, yet the header's column gap runs down it.
  // "Alice Rossi" and "Bruno Verdi" leave their word spaces one above the
  // other: spaces, not a column.
  const PageChars table = page_of({
      row_of({{50, "N."}, {69.5f, "Nome"}, {150, "Citta"}, {220, "Eta"}}, 300),
      row_of({{52, "1"}, {64, "Alice Rossi"}, {170, "Milano"}, {220, "38"}}, 284),
      row_of({{52, "2"}, {64, "Bruno Verdi"}, {150, "Torino"}, {220, "45"}}, 268),
  });
  EXPECT_EQ(cell_starts(table), "NCEAM3BT4");

  // Lines of prose whose sentences end in wider spaces, at other places on
  // each line: one cell per line.
  const PageChars prose = page_of({
      line_of({{0, "Il"}, {3, "testo."}, {12, "Poi"}, {3, "segue"}, {3, "altro"}}, 300),
      line_of({{0, "Una"}, {3, "riga"}, {3, "lunga"}, {3, "qui."}, {12, "Fine"}}, 286),
      line_of({{0, "Ancora."}, {12, "Dopo"}, {3, "di"}, {3, "che"}, {3, "va"}}, 272),
  });
  EXPECT_EQ(cell_starts(prose), "");
  // One such line among lines without any wider space.
  const PageChars paragraph = page_of({
      line_of({{0, "alpha"}, {3, "beta"}, {3, "gamma"}}, 300),
      line_of({{0, "Fine."}, {12, "Poi"}, {3, "altro"}}, 286),
      line_of({{0, "delta"}, {3, "epsilon"}}, 272),
  });
  EXPECT_EQ(cell_starts(paragraph), "");
  // Two columns of prose whose baselines meet on one line: the gutter parts it.
  const PageChars gutter = page_of({
      line_of({{0, "alpha"}, {3, "beta"}, {3, "gamma"}}, 300),
      line_of({{0, "Fine."}, {40, "Destra"}, {3, "altro"}}, 286),
      line_of({{0, "delta"}, {3, "epsilon"}}, 272),
  });
  EXPECT_EQ(cell_starts(gutter), "D");
}

// Where a table's column boundaries run, headings included: a heading of
// two words over the wide gap of the rows under it stays one cell; a
// narrow gap that every row has at one column edge (an ID right-aligned
// beside the names) is a boundary.
TEST(CsvColumns, CellsAreCutOnlyWhereTheWholeTablesBoundaryRuns) {
  struct Case {
    const char* what;
    std::vector<PageChars> rows;
    std::string starts;
  };
  const Case cases[] = {
      {"a heading of two words over right-aligned numbers",
       {row_of({{50, "Item"}, {150, "Unit price"}, {260, "Qty"}}, 300),
        row_of({{50, "Apples"}, {176.5f, "2.50"}, {260, "10"}}, 284),
        row_of({{50, "Pears"}, {176.5f, "3.10"}, {260, "8"}}, 268)},
       "UQ2138"},
      {"an ID right-aligned beside the names",
       {row_of({{50, "ID"}, {80, "Name"}, {170, "City"}}, 300),
        row_of({{71, "1"}, {80, "Alice Rossi"}, {150, "Milano"}}, 284),
        row_of({{71, "2"}, {80, "Bruno Neri"}, {170, "Roma"}}, 268),
        row_of({{71, "3"}, {80, "Carla Bianchi"}, {170, "Torino"}}, 252)},
       "NCAMBRCT"},
  };
  for (const auto& c : cases) EXPECT_EQ(cell_starts(page_of(c.rows)), c.starts) << c.what;
}

// A footer under a table, set apart by a wider step than the rows take,
// is measured on its own: its words that happen to stand under the
// table's columns stay together; only its own wide gap parts it.
TEST(CsvColumns, AFooterUnderATableIsNotCutAtItsColumns) {
  const PageChars page = page_of({
      row_of({{50, "Item"}, {150, "Price"}, {250, "Qty"}}, 300),
      row_of({{50, "Apples"}, {150, "2.50"}, {250, "120"}}, 288),
      row_of({{50, "Pears"}, {150, "3.10"}, {250, "80"}}, 276),
      row_of({{50, "Kavro report"}, {150, "Page 2 of 2"}}, 256),
  });
  EXPECT_EQ(cell_starts(page), "PQ2138P");
}

namespace {

// Helvetica's widths of the characters a number uses, per 1000 of the size.
double number_width(const std::string& s, double size) {
  double w = 0;
  for (char ch : s) w += (ch == '.' ? 278 : 556) * size / 1000;
  return w;
}

// The rows Python's CSV reader finds in `csv_path`, cells joined by "|".
std::vector<std::string> python_csv_rows(const std::string& csv_path) {
  auto read = run_command({"/usr/bin/python3", "-c",
                           "import csv, sys\n"
                           "for row in csv.reader(open(sys.argv[1], encoding='utf-8-sig', newline='')):\n"
                           "    print('|'.join(row))\n",
                           csv_path});
  EXPECT_EQ(read.exit_code, 0) << read.err;
  return lines_of(read.out);
}

// A table as a spreadsheet prints it: each cell its own text object, text
// left-aligned at its column, numbers right-aligned to theirs, one cell of
// two words; above it two lines of prose, the second justified (Tw).
std::string table_pdf(const std::string& path) {
  const std::vector<std::vector<std::string>> rows = {
      {"N.", "Nome", "Citta", "Eta", "Ore", "Importo"},
      {"1", "Alice Rossi", "Milano", "38", "14.75", "560.50"},
      {"2", "Bruno Bianchi", "Torino", "45", "9.50", "361.00"}};
  const double left[] = {72, 110, 210}, right[] = {310, 370, 450};
  std::string c;
  c += "BT /F1 11 Tf 1 0 0 1 72 660 Tm (Il riepilogo delle ore lavorate nel mese di marzo.) Tj ET\n";
  c += "BT /F1 11 Tf 4 Tw 1 0 0 1 72 645 Tm (Ogni riga riporta il nome, la sede e le ore svolte.) Tj ET\n";
  double y = 600;
  for (size_t r = 0; r < rows.size(); ++r, y -= 16)
    for (size_t k = 0; k < rows[r].size(); ++k) {
      double x = k < 3 || r == 0 ? (k < 3 ? left[k] : right[k - 3] - 30) : right[k - 3] - number_width(rows[r][k], 11);
      c += "BT /F1 11 Tf 1 0 0 1 " + std::to_string(x) + " " + std::to_string(y) + " Tm (" + rows[r][k] + ") Tj ET\n";
    }
  PdfShape shape;
  shape.extra_content = c;
  write_pdf(path, shape);
  return path;
}

}  // namespace

TEST(PdfToCsv, ASpreadsheetTableGivesItsColumnsAndProseOneCellPerLine) {
  TempDir dir;
  const std::string in = table_pdf(dir.file("table.pdf")), out = dir.file("table.csv");
  ASSERT_TRUE(invoke("pdf_to_csv", {{"path", in}, {"outputPath", out}}).ok);
  const std::vector<std::string> rows = lines_of(read_bytes(out).substr(3));
  auto has = [&](const std::string& row) { return std::find(rows.begin(), rows.end(), row) != rows.end(); };
  EXPECT_TRUE(has("N.,Nome,Citta,Eta,Ore,Importo")) << read_bytes(out);
  EXPECT_TRUE(has("1,Alice Rossi,Milano,38,14.75,560.50")) << read_bytes(out);
  EXPECT_TRUE(has("2,Bruno Bianchi,Torino,45,9.50,361.00")) << read_bytes(out);
  EXPECT_TRUE(has("Il riepilogo delle ore lavorate nel mese di marzo.")) << read_bytes(out);
  EXPECT_TRUE(has("Ogni riga riporta il nome, la sede e le ore svolte.") ||
              has("\"Ogni riga riporta il nome, la sede e le ore svolte.\""))
      << read_bytes(out);
  // Every word pdftotext reads is there (pdftotext reads this table column
  // by column, so the words are compared as a set).
  std::string flat;
  for (const auto& row : rows) flat += row + " ";
  for (char& ch : flat)
    if (ch == ',' || ch == '"') ch = ' ';
  std::string theirs = pdftotext_raw(in);
  for (char& ch : theirs)
    if (ch == ',') ch = ' ';
  auto ours_sorted = words_of(flat), theirs_sorted = words_of(theirs);
  std::sort(ours_sorted.begin(), ours_sorted.end());
  std::sort(theirs_sorted.begin(), theirs_sorted.end());
  EXPECT_EQ(ours_sorted, theirs_sorted);
  // The text export keeps PDFium's text as it is.
  ASSERT_TRUE(invoke("pdf_to_txt", {{"path", in}, {"outputPath", dir.file("table.txt")}}).ok);
  EXPECT_EQ(read_bytes(dir.file("table.txt")).find('\t'), std::string::npos);
}

// groff tbl tables without rules whose headings have two words, and a
// footer on each page: each heading stays over its values, the footer is
// one cell, the prose one cell per line.
TEST(PdfToCsv, HeadingsOfTwoWordsStayOneCellOverTheirValues) {
  TempDir dir;
  const std::string in = groff_ms_pdf(dir.file("market.pdf"),
                                      ".ds CH\n.ds CF Page \\\\n% of 2\n.LP\nPrices of the market this week.\n"
                                      ".TS\ntab(;);\nl n n.\nItem;Unit price;Qty\nApples;2.50;120\nPears;3.10;80\n"
                                      "Grapes;14.00;45\n.TE\n.LP\nRain of the week in the valley.\n"
                                      ".TS\ntab(;);\nl n n.\nGiorno;Pioggia (mm);Temperatura\nLunedi;12.5;18\n"
                                      "Martedi;0.0;21\nMercoledi;3.2;19\n.TE\n.bp\n.LP\nThe second page.\n");
  const std::string out = dir.file("market.csv");
  ASSERT_TRUE(invoke("pdf_to_csv", {{"path", in}, {"outputPath", out}}).ok);
  const std::vector<std::string> rows = lines_of(read_bytes(out).substr(3));
  for (const char* row : {"Prices of the market this week.", "Item,Unit price,Qty", "Apples,2.50,120", "Pears,3.10,80",
                          "Grapes,14.00,45", "Giorno,Pioggia (mm),Temperatura", "Lunedi,12.5,18", "Martedi,0.0,21",
                          "Page 1 of 2", "The second page.", "Page 2 of 2"})
    EXPECT_NE(std::find(rows.begin(), rows.end(), row), rows.end()) << row << "\n" << read_bytes(out);
}

// A spreadsheet's table and its footer right under it, whose words stand
// under the table's columns: read back by Python's CSV reader, the rows
// keep their cells and the footer's "Page 2 of 2" is one cell.
TEST(PdfToCsv, AFooterUnderATableKeepsItsWordsTogether) {
  TempDir dir;
  const std::vector<std::vector<std::string>> rows = {{"Item", "Price", "Qty"}, {"Apples", "2.50", "120"},
                                                      {"Pears", "3.10", "80"}, {"Grapes", "14.00", "45"}};
  std::string c;
  double y = 600;
  for (size_t r = 0; r < rows.size(); ++r, y -= 14)
    for (size_t k = 0; k < 3; ++k) {
      const double x = k == 0 ? 72 : k == 1 ? (r == 0 ? 150 : 175 - number_width(rows[r][k], 11)) : 250;
      c += "BT /F1 11 Tf 1 0 0 1 " + std::to_string(x) + " " + std::to_string(y) + " Tm (" + rows[r][k] + ") Tj ET\n";
    }
  // A step wider than the rows', close enough to be read with them.
  c += "BT /F1 11 Tf 1 0 0 1 72 " + std::to_string(y + 14 - 19) + " Tm (Kavro report) Tj ET\n";
  c += "BT /F1 11 Tf 1 0 0 1 150 " + std::to_string(y + 14 - 19) + " Tm (Page 2 of 2) Tj ET\n";
  PdfShape shape;
  shape.page_text = false;
  shape.extra_content = c;
  const std::string in = dir.file("sheet.pdf"), out = dir.file("sheet.csv");
  write_pdf(in, shape);
  ASSERT_TRUE(invoke("pdf_to_csv", {{"path", in}, {"outputPath", out}}).ok);
  EXPECT_EQ(python_csv_rows(out), (std::vector<std::string>{"Item|Price|Qty", "Apples|2.50|120", "Pears|3.10|80",
                                                             "Grapes|14.00|45", "Kavro report|Page 2 of 2", ""}))
      << read_bytes(out);
}

TEST(PdfToTextExport, OutputsAreNeverMoreOpenThanTheDocument) {
  TempDir dir;
  const std::string pdf = text_pdf(dir.file("private.pdf"), 1);
  ASSERT_EQ(::chmod(pdf.c_str(), 0600), 0);
  for (const char* command : {"pdf_to_csv", "pdf_to_txt"}) {
    const std::string out = dir.file(std::string(command) + ".out");
    ASSERT_TRUE(invoke(command, {{"path", pdf}, {"outputPath", out}}).ok) << command;
    struct stat st;
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << command;
  }
}

// A spreadsheet's table as an office suite prints it: IDs right-aligned a
// word space from the left-aligned names, headings left-aligned, figures
// right-aligned, and a total row with no ID and no city. Each cell stays in
// its column, the empty ones kept.
TEST(PdfToCsv, EveryRowsCellsStayInTheTablesColumns) {
  TempDir dir;
  const std::vector<std::vector<std::string>> rows = {{"ID", "Name", "City", "Quantity", "Amount"},
                                                      {"1", "Alice Rossi", "Milano", "120", "1500.00"},
                                                      {"2", "Bruno Neri", "Roma", "4", "477.00"},
                                                      {"3", "Carla Bianchi", "Torino", "500", "5000.00"},
                                                      {"", "Total", "", "624", "6977.00"}};
  // Left edges of the left-aligned cells, right edges of the figures.
  const double left[] = {72, 97, 170, 220, 290}, right[] = {95, 0, 0, 270, 340};
  std::string c;
  double y = 640;
  for (size_t r = 0; r < rows.size(); ++r, y -= 14)
    for (size_t k = 0; k < rows[r].size(); ++k) {
      if (rows[r][k].empty()) continue;
      const bool figure = r > 0 && right[k] > 0;
      const double x = figure ? right[k] - number_width(rows[r][k], 10) : left[k];
      c += "BT /F1 10 Tf 1 0 0 1 " + std::to_string(x) + " " + std::to_string(y) + " Tm (" + rows[r][k] + ") Tj ET\n";
    }
  PdfShape shape;
  shape.page_text = false;
  shape.extra_content = c;
  const std::string in = dir.file("sales.pdf"), out = dir.file("sales.csv");
  write_pdf(in, shape);
  ASSERT_TRUE(invoke("pdf_to_csv", {{"path", in}, {"outputPath", out}}).ok);
  const std::vector<std::string> expected = {"ID|Name|City|Quantity|Amount", "1|Alice Rossi|Milano|120|1500.00",
                                             "2|Bruno Neri|Roma|4|477.00", "3|Carla Bianchi|Torino|500|5000.00",
                                             "|Total||624|6977.00", ""};
  EXPECT_EQ(python_csv_rows(out), expected) << read_bytes(out);
}

// Ghostscript's pages: lines of a monospaced face, each one `show`, among
// lines of a proportional one. A monospaced word space is a letter wide;
// a line whose gaps are all word spaces is one cell, while a table in that
// face still parts where its columns stand many spaces apart.
TEST(PdfToCsv, MonospacedLinesOfWordSpacesStayOneCell) {
  TempDir dir;
  struct Line {
    const char* font;
    int y;
    std::string text;
  };
  const std::vector<Line> lines = {{"/Times-Roman 11", 720, "Prices of the week in the valley market."},
                                   {"/Times-Roman 11", 706, "Orders close on Friday at noon."},
                                   {"/Courier 11", 680, "Monospaced: 0123456789 ABCDEFGHIJ abcdefghij"},
                                   {"/Courier 11", 640, "Apples        120"},
                                   {"/Courier 11", 627, "Pears          80"},
                                   {"/Courier 11", 614, "Grapes         45"},
                                   {"/Courier 10", 40, "Page 2 of 2, GSTAG02"}};
  std::string ps = "%!PS\n";
  std::vector<std::string> expected;
  for (const auto& l : lines) {
    ps += std::string(l.font) + " selectfont 72 " + std::to_string(l.y) + " moveto (" + l.text + ") show\n";
    expected.push_back(l.text);
    // A table in the monospaced face: its columns stand many spaces apart.
    if (const size_t gap = l.text.find("  "); gap != std::string::npos)
      expected.back() = l.text.substr(0, gap) + "|" + l.text.substr(l.text.find_last_of(' ') + 1);
  }
  ps += "showpage\n";
  expected.push_back("");
  write_bytes(dir.file("mono.ps"), ps);
  const std::string in = dir.file("mono.pdf"), out = dir.file("mono.csv");
  ASSERT_EQ(run_command({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-o", in, dir.file("mono.ps")}).exit_code, 0);
  ASSERT_TRUE(invoke("pdf_to_csv", {{"path", in}, {"outputPath", out}}).ok);
  EXPECT_EQ(python_csv_rows(out), expected) << read_bytes(out);
}
