// pdf_to_docx through pdf2docx-convert: the DOCX read back by python-docx
// and its words compared with pdftotext's; the converter's answers (through
// stand-in programs); bad input that leaves files as they were.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <thread>

#include "content_stream_fixtures.h"
#include "engine/address_sanitizer.h"
#include "engine/png.h"
#include "pdf_fixtures.h"
#include "src/pdf/convert/docx.h"
#include "src/pdf/convert/docx_layout.h"
#include "src/pdf/convert/docx_package.h"
#include "text_fixtures.h"

using namespace kavro_desktop_lib::pdf::convert;
using namespace kavro_test;

namespace {

// python-docx's reading: the paragraphs' text, one a line, then the number
// of page breaks (python3-docx is a Debian package: the system Python).
const char* kReadDocx = R"py(
import sys, docx
from docx.oxml.ns import qn
d = docx.Document(sys.argv[1])
for p in d.paragraphs:
    print(p.text)
print("PAGE_BREAKS=%d" % sum(1 for br in d.element.body.iter(qn("w:br")) if br.get(qn("w:type")) == "page"))
)py";

CommandOutput read_docx(const std::string& path) { return run_command({"/usr/bin/python3", "-c", kReadDocx, path}); }

// python-docx's reading of the body in order: "P:" and the text of each
// paragraph with text, "I" for a paragraph holding a picture, "T:" and the
// cells of each table row joined by "|"; then the number of pictures.
const char* kReadDocxBody = R"py(
import sys, docx
from docx.oxml.ns import qn
d = docx.Document(sys.argv[1])
text = lambda el: "".join(x.text or "" for x in el.iter(qn("w:t")))
for el in d.element.body.iterchildren():
    if el.tag == qn("w:p"):
        if any(True for _ in el.iter(qn("w:drawing"))): print("I")
        if text(el): print("P:" + text(el))
    elif el.tag == qn("w:tbl"):
        for row in el.iter(qn("w:tr")):
            print("T:" + "|".join(text(tc) for tc in row.iter(qn("w:tc"))))
print("TABLES=%d" % len(d.tables))
print("PICTURES=%d" % len(d.inline_shapes))
)py";

// What the python-docx `script` prints of a DOCX, one entry a line.
std::vector<std::string> python_lines(const char* script, const std::string& docx) {
  auto read = run_command({"/usr/bin/python3", "-c", script, docx});
  EXPECT_EQ(read.exit_code, 0) << read.err;
  std::vector<std::string> lines;
  for (size_t at = 0, nl; (nl = read.out.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(read.out.substr(at, nl - at));
  return lines;
}

// The body of a DOCX as kReadDocxBody prints it.
std::vector<std::string> body_lines(const std::string& docx) { return python_lines(kReadDocxBody, docx); }

// The DOCX of `pdf` (written beside it) read back by python-docx.
std::vector<std::string> converted_body(const std::string& pdf) {
  const std::string out = pdf + ".docx";
  auto a = invoke("pdf_to_docx", {{"path", pdf}, {"outputPath", out}});
  EXPECT_TRUE(a.ok) << a.value.dump();
  return body_lines(out);
}

// The texts of the body's paragraphs ("P:" lines).
std::vector<std::string> paragraphs_of(const std::vector<std::string>& body) {
  std::vector<std::string> out;
  for (const auto& l : body)
    if (l.rfind("P:", 0) == 0) out.push_back(l.substr(2));
  return out;
}

// Words split at ASCII white space only: every other character stays as it is.
std::vector<std::string> plain_words(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text + " ") {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// The share of `theirs` that `ours` holds in the same order (longest common
// subsequence of the words over the length of theirs).
double in_order_share(const std::vector<std::string>& ours, const std::vector<std::string>& theirs) {
  if (theirs.empty()) return 1.0;
  std::vector<size_t> prev(theirs.size() + 1, 0), cur(theirs.size() + 1, 0);
  for (const auto& w : ours) {
    for (size_t j = 1; j <= theirs.size(); ++j) cur[j] = w == theirs[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], cur[j - 1]);
    std::swap(prev, cur);
  }
  return double(prev[theirs.size()]) / double(theirs.size());
}


}  // namespace

TEST(PdfToDocx, WordsOfEveryPageReadBackByPythonDocx) {
  TempDir dir;
  const std::string in = groff_pdf(dir.file("article.pdf"));
  const std::string out = dir.file("article.docx");
  auto a = invoke("pdf_to_docx", {{"path", in}, {"outputPath", out}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_TRUE(a.value.is_null());
  auto read = read_docx(out);
  ASSERT_EQ(read.exit_code, 0) << read.err;
  const int pages = pdfinfo_pages(in);
  EXPECT_NE(read.out.find("PAGE_BREAKS=" + std::to_string(pages - 1)), std::string::npos) << read.out;
  std::string body = read.out.substr(0, read.out.rfind("PAGE_BREAKS="));
  std::string theirs;
  for (int p = 1; p <= pages; ++p) theirs += pdftotext_raw(in, p) + "\n";
  EXPECT_EQ(words_of(body), words_of(theirs));

  // Several pages: one break between each.
  const std::string three = text_pdf(dir.file("three.pdf"), 3);
  ASSERT_TRUE(invoke("pdf_to_docx", {{"path", three}, {"outputPath", dir.file("three.docx")}}).ok);
  auto r3 = read_docx(dir.file("three.docx"));
  EXPECT_NE(r3.out.find("Kavro page 3"), std::string::npos);
  EXPECT_NE(r3.out.find("PAGE_BREAKS=2"), std::string::npos) << r3.out;
}

TEST(PdfToDocx, ColumnsReadInOrderTablesAndPicturesKept) {
  TempDir dir;
  const std::string in = office_report_pdf(dir.file("report.pdf"));
  const std::vector<std::string> lines = converted_body(in);
  const std::string all = joined(lines);

  // Prose: the word order of pdftotext's reading, each column whole in a
  // paragraph of its own, the left one first.
  const std::string prose = joined(paragraphs_of(lines));
  const auto theirs = words_of(pdftotext_raw(in, 1) + pdftotext_raw(in, 2));
  EXPECT_GE(in_order_share(words_of(prose), theirs), 0.85) << prose;
  const auto columns = office_report_column_words();
  EXPECT_EQ(in_order_share(words_of(prose), columns), 1.0) << prose;
  auto paragraph_with = [&](const std::string& words) {
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].find(words) != std::string::npos) return i;
    return lines.size();
  };
  const size_t left = paragraph_with("The first column opens"), right = paragraph_with("The second column describes");
  ASSERT_LT(left, lines.size()) << all;
  EXPECT_EQ(left, paragraph_with("general meeting in the autumn.")) << all;
  EXPECT_EQ(right, paragraph_with("roof and the windows.")) << all;
  EXPECT_LT(left, right);

  // The table, row by row and cell by cell, then the picture, then its caption.
  const std::vector<std::string> rows = {"T:Prodotto|Prezzo (\xe2\x82\xac)|Quantit\xc3\xa0", "T:Mele|2,50|120",
                                         "T:Pere|3,10|80", "T:Uva|4,00|45"};
  const size_t table = paragraph_with(rows[0]);
  ASSERT_LE(table + rows.size(), lines.size()) << all;
  for (size_t r = 0; r < rows.size(); ++r) EXPECT_EQ(lines[table + r], rows[r]);
  EXPECT_LT(paragraph_with("Listino della frutta"), table);
  EXPECT_EQ(lines[table + rows.size()], "I") << all;
  EXPECT_EQ(paragraph_with("Figura 1"), table + rows.size() + 1) << all;
  EXPECT_NE(all.find("TABLES=1\nPICTURES=1\n"), std::string::npos) << all;
  EXPECT_EQ(run_command({"unzip", "-tq", in + ".docx"}).exit_code, 0);
}

// The layout on its own: cells that line up over several lines without any
// rule (a spreadsheet printed without grid lines) make a table; two columns
// of prose, whose lines also stand side by side, make two paragraphs.
TEST(DocxLayout, AlignedShortCellsMakeATableProseColumnsDoNot) {
  namespace dl = kavro_desktop_lib::pdf::convert::docx_layout;
  auto seg = [](const std::string& text, double left, double right, double baseline) {
    return dl::Segment{text, {left, baseline - 2, right, baseline + 8}, baseline, 10};
  };
  dl::PageContent sheet;
  const char* cells[4][3] = {{"Nome", "Citt\xc3\xa0", "Importo"}, {"Alice Rossi", "Milano", "560,50"},
                             {"Bruno Neri", "Torino", "14,75"}, {"Carla Bianchi", "Roma", "38,00"}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) sheet.segments.push_back(seg(cells[r][c], 56 + 150 * c, 120 + 150 * c, 700 - 14 * r));
  auto elements = dl::layout_page(sheet);
  ASSERT_EQ(elements.size(), 1u);
  const auto* table = std::get_if<DocxTable>(&elements[0]);
  ASSERT_TRUE(table);
  ASSERT_EQ(table->rows.size(), 4u);
  EXPECT_EQ(table->rows[2], (std::vector<std::string>{"Bruno Neri", "Torino", "14,75"}));
  EXPECT_EQ(table->column_widths.size(), 3u);

  dl::PageContent prose;
  // The left column's paragraph ends in it: its last line stops short.
  for (int r = 0; r < 6; ++r) {
    prose.segments.push_back(seg("left column line number " + std::to_string(r) + " of prose", 56, r < 5 ? 290 : 200, 700 - 12 * r));
    prose.segments.push_back(seg("right column line number " + std::to_string(r) + " of prose", 316, 550, 700 - 12 * r));
  }
  elements = dl::layout_page(prose);
  ASSERT_EQ(elements.size(), 2u);
  const auto* left = std::get_if<DocxParagraph>(&elements[0]);
  const auto* right = std::get_if<DocxParagraph>(&elements[1]);
  ASSERT_TRUE(left && right);
  EXPECT_EQ(left->text.find("right"), std::string::npos) << left->text;
  EXPECT_EQ(left->text.rfind("left column line number 0", 0), 0u) << left->text;
  EXPECT_EQ(right->text.rfind("right column line number 0", 0), 0u) << right->text;
}

namespace {

// Words drawn from a fixed list by a fixed sequence: the same text every run.
struct WordSource {
  unsigned seed;
  std::string next_words(int n) {
    static const char* const words[] = {"the",    "report", "shows",  "growth", "in",     "every",   "region",
                                        "while",  "costs",  "remain", "stable", "across", "quarter", "sales",
                                        "team",   "market", "annual", "budget", "notes",  "project", "review"};
    std::string out;
    for (int i = 0; i < n; ++i) {
      seed = seed * 1103515245u + 12345u;
      out += (i ? " " : "") + std::string(words[(seed >> 16) % std::size(words)]);
    }
    return out;
  }
};

}  // namespace

TEST(PdfToDocx, KeepsEveryCharacterThePageHolds) {
  TempDir dir;
  const std::string in = groff_ms_pdf(
      dir.file("quotes.pdf"), ".PP\n\\(lqQuoted words\\(rq and the writer\\(cqs \\(oqsingle\\(cq marks, pages 10\\(en20 "
                              "\\(em a dash.\n");
  const auto paragraphs = paragraphs_of(converted_body(in));
  ASSERT_EQ(paragraphs.size(), 1u) << joined(paragraphs);
  EXPECT_EQ(paragraphs[0],
            "\xe2\x80\x9cQuoted words\xe2\x80\x9d and the writer\xe2\x80\x99s \xe2\x80\x98single\xe2\x80\x99 marks, "
            "pages 10\xe2\x80\x93"
            "20 \xe2\x80\x94 a dash.");
  EXPECT_EQ(plain_words(paragraphs[0]), plain_words(pdftotext_raw(in)));
}

// A line that ends short of its column, or starts the next item of a
// listing, ends its paragraph; the lines of a paragraph, justified or
// ragged, stay one paragraph.
TEST(PdfToDocx, ParagraphsEndWhereTheirLinesDo) {
  TempDir dir;
  WordSource words{11};
  std::string listing = ".ps 9\n.vs 11p\n.nf\n";
  std::vector<std::string> listing_lines;
  for (int i = 1; i <= 55; ++i) {
    listing_lines.push_back(std::to_string(i) + " " + words.next_words(2 + (i * 7) % 11));
    listing += listing_lines.back() + "\n";
  }
  std::vector<std::string> prose;
  for (int i = 0; i < 3; ++i) prose.push_back(words.next_words(40 + 13 * i) + ".");
  auto blocks = [&](const std::string& adjust) {
    std::string ms = ".nh\n" + adjust;
    for (const auto& p : prose) ms += ".LP\n" + p + "\n";
    return ms;
  };
  struct Case {
    std::string name, ms;
    std::vector<std::string> paragraphs;
  };
  const std::vector<std::string> broken = {prose[2], "Short line.", "Another short line.", "And a third one."};
  const std::string breaks = ".nh\n.LP\n" + prose[2] + "\n.LP\nShort line.\n.br\nAnother short line.\n.br\nAnd a third one.\n";
  // A short page: a paragraph of one line spread to the full width (\\p)
  // stands between paragraphs only a wider step tells apart from it.
  const std::string full_line = "Sales rose by a tenth. Dr. Smith noted it. The U.S. market took more fruit than ever. Mr. Jones agreed.";
  const std::vector<std::string> short_page = {
      "First paragraph has two lines of text so that the measure of the page is known to the reader and it goes on.",
      full_line,
      "A last paragraph starts here and goes on long enough to take more than one line of the page so that the step can be judged."};
  const std::string few_lines =
      ".nh\n.PP\n" + short_page[0] + "\n.PP\n" + full_line + "\\p\n.PP\n" + short_page[2] + "\n";
  for (const auto& c : std::vector<Case>{{"listing", listing, listing_lines},
                                         {"short page", few_lines, short_page},
                                         {"justified", blocks(""), prose},
                                         {"ragged", blocks(".ad l\n"), prose},
                                         {"breaks", breaks, broken}}) {
    const std::string in = groff_ms_pdf(dir.file(c.name + ".pdf"), c.ms);
    EXPECT_EQ(paragraphs_of(converted_body(in)), c.paragraphs) << c.name;
  }
}

namespace {

// A text of numbered paragraphs as groff -ms typesets it, and the texts of
// its paragraphs (headings and list items included): sentences of 3 to 14
// words, some paragraphs set in (.PP), some not (.LP), some starting "A."
// or with their number, one-line ones among them, bold headings (.SH, and
// .NH whose number groff adds), two-line bullets (.IP), an abstract, and
// on some texts a running header of three parts, a footer or ragged lines.
struct TypesetText {
  std::string ms;
  std::vector<std::string> paragraphs;
};

TypesetText typeset_text(unsigned seed, bool two_columns) {
  WordSource words{seed};
  unsigned pick = seed;
  auto next = [&](unsigned n) {
    pick = pick * 1103515245u + 12345u;
    return (pick >> 16) % n;
  };
  auto sentences = [&](unsigned count) {
    std::string out;
    for (unsigned k = 0; k < count; ++k) {
      std::string s = words.next_words(3 + int(next(12))) + ".";
      s[0] = char(std::toupper(s[0]));
      out += (k ? " " : "") + s;
    }
    return out;
  };
  TypesetText t;
  t.ms = ".nr PS 10\n.nr VS 12\n";
  if (seed % 2) t.ms += ".ds LH Orchard Cooperative\n.ds CH -\\\\n%-\n.ds RH Annual Report\n";
  if (seed % 3 == 0) t.ms += ".ds CF Page \\\\n%\n";
  if (seed % 4 == 1) t.ms += ".ad l\n";
  if (seed % 2 == 0) {
    t.paragraphs.push_back(sentences(3));
    t.ms += ".TL\nThe Orchard Report\n.AB\n" + t.paragraphs.back() + "\n.AE\n";
    t.paragraphs.insert(t.paragraphs.begin(), "The Orchard Report");
  }
  if (two_columns) t.ms += ".2C\n";
  for (int i = 1; i < 40; ++i) {
    const unsigned kind = next(20);
    if (kind < 2) {
      std::string h = words.next_words(2 + int(next(4)));
      h[0] = char(std::toupper(h[0]));
      t.ms += std::string(kind == 0 ? ".SH\n" : ".NH 2\n") + h + "\n";
      t.paragraphs.push_back(h);
    } else if (kind < 4) {
      t.paragraphs.push_back(sentences(1 + next(3)));
      t.ms += ".IP \\(bu\n" + t.paragraphs.back() + "\n";
    } else {
      static const unsigned kLengths[] = {1, 1, 2, 3, 4, 6, 8};
      const unsigned start = next(3);
      std::string p = start == 0 ? "" : start == 1 ? "A. " : std::to_string(i) + ". ";
      t.paragraphs.push_back(p + sentences(kLengths[next(7)]));
      t.ms += std::string(next(2) ? ".PP\n" : ".LP\n") + t.paragraphs.back() + "\n";
    }
  }
  return t;
}

// Letters and digits only, lower case: a paragraph compared whatever its
// hyphens, bullets and spaces.
std::string letters_of(const std::string& text) {
  std::string out;
  for (unsigned char c : text)
    if (std::isalnum(c)) out += char(std::tolower(c));
  return out;
}

}  // namespace

// Typeset prose over several texts in one and two columns, pages, headers
// and footers: python-docx reads at least 98 % of the paragraphs whole (a
// heading .NH numbers may start with its number), words in pdftotext's
// order. Prints the share.
TEST(PdfToDocx, TypesetParagraphsComeOutWhole) {
  TempDir dir;
  size_t total = 0, whole = 0;
  std::string missed;
  for (bool two_columns : {false, true})
    for (unsigned seed = 1; seed <= 6; ++seed) {
      const TypesetText t = typeset_text(seed * 7 + (two_columns ? 1 : 0), two_columns);
      const std::string name = std::string(two_columns ? "two" : "one") + std::to_string(seed);
      const std::string in = groff_ms_pdf(dir.file(name + ".pdf"), t.ms);
      const auto paragraphs = paragraphs_of(converted_body(in));
      std::set<std::string> read;
      for (const auto& p : paragraphs) {
        const std::string l = letters_of(p);
        read.insert(l);
        read.insert(l.substr(std::min(l.find_first_not_of("0123456789"), l.size())));
      }
      for (const auto& p : t.paragraphs) {
        ++total;
        if (read.count(letters_of(p))) ++whole;
        else missed += name + ": " + p.substr(0, 60) + "\n";
      }
      // pdftotext in content order, a word broken at a line's end read whole.
      std::string ours, theirs = run_command({"pdftotext", "-q", "-raw", in, "-"}).out;
      for (size_t at = 0; (at = theirs.find("-\n", at)) != std::string::npos;)
        if (at + 2 < theirs.size() && std::islower((unsigned char)theirs[at + 2])) theirs.erase(at, 2);
        else at += 2;
      for (const auto& p : paragraphs) ours += p + "\n";
      EXPECT_GE(in_order_share(plain_words(ours), plain_words(theirs)), 0.99) << name;
    }
  const double share = double(whole) / double(total);
  std::printf("typeset paragraphs whole: %zu of %zu (%.1f %%)\n", whole, total, 100 * share);
  EXPECT_GE(share, 0.98) << missed;
}

// Two columns under a title that spans them (groff -ms): the columns read
// top to bottom, left then right, every paragraph whole; pdftotext reads
// the same words.
TEST(PdfToDocx, TwoColumnsUnderATitleReadColumnByColumn) {
  TempDir dir;
  WordSource words{5};
  std::string ms = ".nh\n.TL\nQuarterly Report of the Regional Offices and of the Central Administration\n.AU\n"
                   "Maria Rossi\n.2C\n";
  std::vector<std::string> expected = {"Quarterly Report of the Regional Offices and of the Central Administration",
                                       "Maria Rossi"};
  for (int i = 0; i < 14; ++i) {
    if (i % 5 == 0) {
      expected.push_back("Section " + std::to_string(i / 5 + 1));
      ms += ".SH\n" + expected.back() + "\n";
    }
    std::string p = words.next_words(15 + (i * 11) % 30) + ".";
    p[0] = char(std::toupper(p[0]));
    expected.push_back(p);
    ms += ".PP\n" + p + "\n";
  }
  const std::string in = groff_ms_pdf(dir.file("columns.pdf"), ms);
  ASSERT_EQ(pdfinfo_pages(in), 1);
  const auto paragraphs = paragraphs_of(converted_body(in));
  EXPECT_EQ(plain_words(joined(paragraphs)), plain_words(joined(expected)));
  EXPECT_EQ(in_order_share(plain_words(joined(paragraphs)), plain_words(pdftotext_raw(in))), 1.0);
  // Each paragraph of the source is one paragraph, or two where a column ends in it.
  size_t whole = 0;
  for (const auto& p : expected) whole += std::count(paragraphs.begin(), paragraphs.end(), p);
  EXPECT_GE(whole, expected.size() - 2) << joined(paragraphs);
}

// tbl tables: a boxed one whose title spans the columns and whose data rows
// have no rules between them, and one with no rules at all.
TEST(PdfToDocx, TablesKeepTheirRowsAndCells) {
  TempDir dir;
  const std::string in = groff_ms_pdf(dir.file("tables.pdf"),
                                      ".LP\nThe quarterly figures follow.\n"
                                      ".TS\nbox center tab(;);\nc s s\nc | c | c\nl | n | n.\n"
                                      "Quarterly results of the regional offices\n_\nRegion;Revenue;Costs\n_\n"
                                      "North;1200;800\nSouth;950;700\nEast;1430;910\nWest;870;650\n.TE\n"
                                      ".LP\nStaff of the offices, without any rule.\n"
                                      ".TS\ncenter tab(;);\nl l l n.\nName;City;Office;Age\n"
                                      "Alice Rossi;Milano;North;34\nBruno Neri;Torino;West;41\n"
                                      "Carla Bianchi;Roma;South;29\n.TE\n.LP\nThat is the whole staff.\n");
  const auto body = converted_body(in);
  const std::vector<std::string> expected = {"P:The quarterly figures follow.",
                                             "T:Quarterly results of the regional offices",
                                             "T:Region|Revenue|Costs",
                                             "T:North|1200|800",
                                             "T:South|950|700",
                                             "T:East|1430|910",
                                             "T:West|870|650",
                                             "P:Staff of the offices, without any rule.",
                                             "T:Name|City|Office|Age",
                                             "T:Alice Rossi|Milano|North|34",
                                             "T:Bruno Neri|Torino|West|41",
                                             "T:Carla Bianchi|Roma|South|29",
                                             "P:That is the whole staff.",
                                             "TABLES=2",
                                             "PICTURES=0"};
  EXPECT_EQ(body, expected) << joined(body);
  // pdftotext -layout shows the same cells on each row.
  const std::string layout = run_command({"pdftotext", "-layout", in, "-"}).out;
  for (const char* row : {"North             1200", "Alice Rossi"}) EXPECT_NE(layout.find(row), std::string::npos) << layout;
}

// A browser's table drawn with a frame and cell borders (double lines):
// one Word cell per cell.
TEST(PdfToDocx, BrowserTableCellByCell) {
  TempDir dir;
  const std::string in = browser_html_pdf(dir.path(), dir.file("table.pdf"),
                                          "<p>Staff of the offices.</p><table border=1><tr><th>Name</th><th>City</th>"
                                          "</tr><tr><td>Alice</td><td>Rome</td></tr><tr><td>Bob</td><td>Milan</td>"
                                          "</tr></table><p>That is all.</p>");
  if (in.empty()) GTEST_SKIP() << "chromium cannot run here";
  const auto body = converted_body(in);
  EXPECT_EQ(body, (std::vector<std::string>{"P:Staff of the offices.", "T:Name|City", "T:Alice|Rome", "T:Bob|Milan",
                                            "P:That is all.", "TABLES=1", "PICTURES=0"}))
      << joined(body);
}

// A picture drawn through nested form XObjects (each with its own matrix)
// stands where the page shows it, at its size on the page.
TEST(PdfToDocx, PicturesInsideFormsAreKept) {
  TempDir dir;
  auto q = new_pdf();
  std::string pixels;
  for (int i = 0; i < 8 * 8; ++i) pixels += std::string{char(i * 4), char(200), char(255 - i * 4)};
  auto image = QPDFObjectHandle::newStream(q.get(), pixels);
  image.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  image.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  image.getDict().replaceKey("/Width", QPDFObjectHandle::newInteger(8));
  image.getDict().replaceKey("/Height", QPDFObjectHandle::newInteger(8));
  image.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
  image.getDict().replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
  auto form = [&](const std::string& content, const std::string& matrix, const std::string& name,
                  QPDFObjectHandle inner) {
    auto f = QPDFObjectHandle::newStream(q.get(), content);
    f.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    f.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    f.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 200 200]"));
    f.getDict().replaceKey("/Matrix", QPDFObjectHandle::parse(matrix));
    auto xobjects = QPDFObjectHandle::newDictionary();
    xobjects.replaceKey(name, q->makeIndirectObject(inner));
    f.getDict().replaceKey("/Resources", QPDFObjectHandle::newDictionary());
    f.getDict().getKey("/Resources").replaceKey("/XObject", xobjects);
    return f;
  };
  auto inner = form("q 60 0 0 40 0 0 cm /Im1 Do Q", "[1 0 0 1 10 10]", "/Im1", image);
  auto outer = form("/Fm2 Do", "[2 0 0 2 0 0]", "/Fm2", inner);
  auto res = font_resources(*q, "F1", standard_font(*q));
  res.replaceKey("/XObject", QPDFObjectHandle::newDictionary());
  res.getKey("/XObject").replaceKey("/Fm1", q->makeIndirectObject(outer));
  add_page(*q,
           "BT /F1 12 Tf 72 700 Td (Before the picture) Tj ET\nq 1 0 0 1 72 500 cm /Fm1 Do Q\n"
           "BT /F1 12 Tf 72 450 Td (After the picture) Tj ET\n",
           res);
  const std::string in = dir.file("form.pdf");
  save(*q, in);
  const auto body = converted_body(in);
  EXPECT_EQ(body, (std::vector<std::string>{"P:Before the picture", "I", "P:After the picture", "TABLES=0", "PICTURES=1"}))
      << joined(body);
  // 60 x 40 points scaled twice: 120 x 80 points on the page.
  auto size = run_command({"/usr/bin/python3", "-c",
                           "import sys, docx; s = docx.Document(sys.argv[1]).inline_shapes[0]; "
                           "print(s.width.pt, s.height.pt)",
                           in + ".docx"});
  EXPECT_EQ(size.out, "120.0 80.0\n") << size.err;
}

// Two columns above and below a picture that runs across both, under a
// title: each band's columns are read whole, left then right, and the
// picture between the bands.
TEST(DocxLayout, ItemsAcrossTheColumnsCutThemIntoBands) {
  namespace dl = kavro_desktop_lib::pdf::convert::docx_layout;
  dl::PageContent page;
  // Each column's paragraph ends in it: its last line stops short.
  auto line = [&](const std::string& text, double left, double baseline, bool last) {
    page.segments.push_back(dl::Segment{text, {left, baseline - 2, left + (last ? 150 : 230), baseline + 8}, baseline, 10});
  };
  page.segments.push_back(dl::Segment{"Title over both columns", {200, 758, 420, 770}, 760, 12});
  for (int band = 0; band < 2; ++band)
    for (int r = 0; r < 8; ++r) {
      const double y = (band == 0 ? 720 : 420) - 12.0 * r;
      line("left " + std::to_string(band) + " line " + std::to_string(r) + " of the prose in its column", 56, y, r == 7);
      line("right " + std::to_string(band) + " line " + std::to_string(r) + " of the prose in its column", 316, y, r == 7);
    }
  page.pictures.push_back(dl::Picture{{56, 450, 546, 610}, "png"});
  std::vector<std::string> order;
  for (const auto& e : dl::layout_page(page)) {
    if (const auto* p = std::get_if<DocxParagraph>(&e)) order.push_back(p->text.substr(0, p->text.find(" line")));
    else if (std::holds_alternative<DocxPicture>(e)) order.push_back("picture");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"Title over both columns", "left 0", "right 0", "picture", "left 1", "right 1"}));
}

TEST(PdfToDocx, OutputNeverMoreOpenThanItsSource) {
  TempDir dir;
  const std::string in = text_pdf(dir.file("private.pdf"), 1), out = dir.file("private.docx");
  ASSERT_EQ(::chmod(in.c_str(), 0600), 0);
  ASSERT_TRUE(invoke("pdf_to_docx", {{"path", in}, {"outputPath", out}}).ok);
  struct stat st;
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(PdfToDocx, MarkupCharactersAreTextNotXml) {
  TempDir dir;
  const std::string docx = dir.file("x.docx");
  write_bytes(docx, build_docx({{{"a < b & c > \"d\" \x01 fine", 11}, {"riga\nnuova\tcol", 0}}}));
  auto r = read_docx(docx);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "a < b & c > \"d\"  fine\nriga\nnuova\tcol\nPAGE_BREAKS=0\n");
  EXPECT_EQ(run_command({"unzip", "-tq", docx}).exit_code, 0);
}

TEST(PdfToDocx, ConverterAnswers) {
  TempDir dir;
  const std::string out = dir.file("out.docx");
  struct Case {
    std::string body;
    std::string message;  // "" for success
  };
  const std::vector<Case> cases = {
      {"echo '{\"error\": \"open: Permission denied\"}'; exit 1",
       "Impossibile scrivere il file. Chiudi il documento se è aperto in Word e riprova."},
      {"echo '{\"error\": \"permission denied\"}'; exit 1", "permission denied"},
      {"echo '{\"error\": 42}'; exit 1", "Conversione fallita: {\"error\": 42}\n"},
      {"echo 'step 1'; echo '{\"error\": \"x\"}'; echo boom >&2; exit 1", "Conversione fallita: boom\n"},
      {"exit 0", "Il file DOCX non è stato creato"},
      {"echo '{\"error\": \"ignored\"}' ; echo docx > \"$2\"; exit 0", ""},
      {"pwd > \"$2\"", ""},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    std::remove(out.c_str());
    const std::string prog = write_script(dir.file("conv" + std::to_string(i)), cases[i].body);
    auto r = run_docx_converter(prog, dir.file("in.pdf"), out, {});
    if (cases[i].message.empty()) EXPECT_TRUE(r.ok()) << i << ": " << r.error().message();
    else {
      ASSERT_FALSE(r.ok()) << i;
      EXPECT_EQ(r.error().message(), cases[i].message) << i;
    }
  }
  EXPECT_EQ(read_bytes(out), dir.path() + "\n") << "the converter runs in the output's folder";
  // Exit 0 with an earlier file left as it was: nothing was created.
  const std::string lazy = write_script(dir.file("lazy"), "exit 0");
  auto r = run_docx_converter(lazy, dir.file("in.pdf"), out, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_json()["code"], "docx_not_created");
}

TEST(PdfToDocx, BadInputLeavesFilesAsTheyWere) {
  TempDir dir;
  const std::string pdf = text_pdf(dir.file("doc.pdf"), 1), original = read_bytes(pdf);
  write_bytes(dir.file("not.pdf"), "not a PDF");
  write_bytes(dir.file("keep.docx"), "earlier");
  encrypt_pdf(pdf, dir.file("locked.pdf"));
  std::filesystem::create_directory(dir.file("a_folder"));
  struct Case {
    std::string path, output, kind, message_part;
  };
  for (const auto& c : std::vector<Case>{
           {dir.file("not.pdf"), dir.file("keep.docx"), "pdf", "Impossibile aprire il PDF"},
           {dir.file("locked.pdf"), dir.file("keep.docx"), "pdf", "password"},
           {dir.file("missing.pdf"), dir.file("keep.docx"), "file_not_found", dir.file("missing.pdf")},
           {pdf, pdf, "pdf", "coincide con il file di origine"},
           {pdf, dir.file("nowhere/x.docx"), "pdf", "Directory di destinazione non esiste"},
           {pdf, dir.file("a_folder"), "pdf", "Impossibile scrivere il file: È una directory"},
       }) {
    auto a = invoke("pdf_to_docx", {{"path", c.path}, {"outputPath", c.output}});
    ASSERT_FALSE(a.ok) << c.path;
    EXPECT_EQ(a.value.value("kind", ""), c.kind) << a.value.dump();
    EXPECT_NE(message_of(a).find(c.message_part), std::string::npos) << message_of(a);
    EXPECT_EQ(read_bytes(dir.file("keep.docx")), "earlier");
    EXPECT_EQ(read_bytes(pdf), original);
  }
}

namespace {

// The DOCX's pictures and pages as python-docx reads them: a line per
// picture ("PIC", its part's name, its shown width and height in points),
// then a line per section ("PAGE", its width and height in points).
const char* kReadDocxPictures = R"py(
import sys, docx
d = docx.Document(sys.argv[1])
for s in d.inline_shapes:
    blip = s._inline.graphic.graphicData.pic.blipFill.blip
    part = d.part.related_parts[blip.embed]
    print("PIC %s %.1f %.1f" % (part.partname, s.width.pt, s.height.pt))
for s in d.sections:
    print("PAGE %.0f %.0f" % (s.page_width.pt, s.page_height.pt))
)py";

std::vector<std::string> docx_pictures(const std::string& docx) { return python_lines(kReadDocxPictures, docx); }

std::string docx_part(const std::string& docx, const std::string& part) {
  return run_command({"unzip", "-p", docx, part}).out;
}

// pdfimages' reading of the document's first picture: the stored JPEG
// (-j) or the decoded pixels (-png).
std::string pdfimages_first(const std::string& pdf, const std::string& prefix, bool jpeg) {
  auto r = run_command({"pdfimages", "-f", "1", "-l", "1", jpeg ? "-j" : "-png", pdf, prefix});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return read_bytes(prefix + (jpeg ? "-000.jpg" : "-000.png"));
}

// A PNG of w x h RGB pixels, a pattern every row of which differs.
std::string pattern_png(int w, int h) {
  std::string rgba(size_t(w) * h * 4, '\0');
  char* p = rgba.data();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x, p += 4)
      p[0] = char((x * 7) & 255), p[1] = char((y * 5) & 255), p[2] = char(((x ^ y) * 3) & 255), p[3] = char(255);
  auto png = kavro_pdf_engine::png::encode_rgba_file(reinterpret_cast<const uint8_t*>(rgba.data()), uint32_t(w),
                                                     uint32_t(h), size_t(w) * 4);
  return std::move(png).value();
}

std::string img2pdf(const std::string& picture, const std::string& dpi, const std::string& out) {
  auto r = run_command({"img2pdf", "--imgsize", dpi, picture, "-o", out});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return out;
}

// RGB of every pixel (alpha dropped), for comparing pictures of any colour type.
std::vector<uint8_t> rgb_of(const Image& im) {
  const size_t channels = size_t(im.channels), count = im.pixels.size() / channels;
  std::vector<uint8_t> out(count * 3);
  // Plain pointers: these pictures have tens of millions of pixels, and the
  // sanitized build runs test code unoptimised.
  const uint8_t* in = im.pixels.data();
  uint8_t* rgb = out.data();
  for (size_t i = 0; i < count; ++i, in += channels, rgb += 3) rgb[0] = in[0], rgb[1] = in[1], rgb[2] = in[2];
  return out;
}

}  // namespace

// A picture is written with its own pixels, at its size on the page, on a
// page of the source's size: a scanned JPEG as the bytes pdfimages -j
// takes out, other pictures as the pixels pdfimages decodes, pictures past
// 40 megapixels too.
TEST(PdfToDocx, PicturesKeepTheirOwnPixels) {
  TempDir dir;
  write_bytes(dir.file("scan.jpg"), make_jpeg(1275, 1650));
  write_bytes(dir.file("large.jpg"), make_jpeg(5500, 7500, 60));
  write_bytes(dir.file("scan.png"), pattern_png(1275, 1650));
  write_bytes(dir.file("large.png"), pattern_png(6600, 6400));
  struct Case {
    std::string name, pdf;
    bool jpeg;
    uint32_t width, height;  // the pixels written
    std::string page;        // the Word page in points
  };
  const std::vector<Case> cases = {
      {"150 dpi JPEG scan", img2pdf(dir.file("scan.jpg"), "150dpi", dir.file("scan.pdf")), true, 1275, 1650,
       "PAGE 612 792"},
      {"600 dpi JPEG scan of 41 megapixels", img2pdf(dir.file("large.jpg"), "600dpi", dir.file("large.pdf")), true,
       5500, 7500, "PAGE 660 900"},
      {"150 dpi PNG scan", img2pdf(dir.file("scan.png"), "150dpi", dir.file("scanpng.pdf")), false, 1275, 1650,
       "PAGE 612 792"},
      {"PNG of 42 megapixels on a landscape page", img2pdf(dir.file("large.png"), "300dpi", dir.file("largepng.pdf")),
       false, 6600, 6400, "PAGE 1584 1536"},
  };
  for (const auto& c : cases) {
    const std::string out = c.pdf + ".docx";
    auto a = invoke("pdf_to_docx", {{"path", c.pdf}, {"outputPath", out}});
    ASSERT_TRUE(a.ok) << c.name << ": " << a.value.dump();
    const auto pictures = docx_pictures(out);
    ASSERT_EQ(pictures.size(), 2u) << c.name << ": " << joined(pictures);
    EXPECT_EQ(pictures[0].rfind(c.jpeg ? "PIC /word/media/image1.jpeg " : "PIC /word/media/image1.png ", 0), 0u)
        << c.name << ": " << pictures[0];
    EXPECT_EQ(pictures[1], c.page) << c.name;
    const std::string mine = docx_part(out, c.jpeg ? "word/media/image1.jpeg" : "word/media/image1.png");
    const std::string theirs = pdfimages_first(c.pdf, c.pdf + "-img", c.jpeg);
    if (c.jpeg) {
      EXPECT_TRUE(mine == theirs) << c.name << ": the JPEG's bytes as they stand";
      continue;
    }
    auto a_png = decode_png(mine), b_png = decode_png(theirs);
    ASSERT_TRUE(a_png && b_png) << c.name;
    EXPECT_EQ(uint32_t(a_png->width), c.width) << c.name;
    EXPECT_EQ(uint32_t(a_png->height), c.height) << c.name;
    EXPECT_TRUE(rgb_of(*a_png) == rgb_of(*b_png)) << c.name << ": pdfimages' pixels";
  }
  // The scan is shown at its size on the page, within the page's margins.
  const auto scan = docx_pictures(dir.file("scan.pdf.docx"));
  double w = 0, h = 0;
  ASSERT_EQ(std::sscanf(scan[0].c_str(), "PIC %*s %lf %lf", &w, &h), 2) << scan[0];
  EXPECT_NEAR(w / h, 612.0 / 792.0, 0.01);
  EXPECT_GT(w, 612 - 2 * 57.0 - 1);
}

// A picture drawn flipped with a soft mask: PNG with the mask's alpha, its
// rows as the page shows them; one on a page of 8000 points: its own pixels
// on a page held to Word's largest.
TEST(PdfToDocx, PicturesAreWrittenAsThePageShowsThem) {
  TempDir dir;
  auto q = new_pdf();
  std::string pixels, mask;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      pixels += std::string{char(y * 30), char(x * 30), char(100)};
      mask += char(x < 4 ? 255 : 0);
    }
  auto image = [&](const std::string& data, const char* space) {
    auto s = QPDFObjectHandle::newStream(q.get(), data);
    s.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    s.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    s.getDict().replaceKey("/Width", QPDFObjectHandle::newInteger(8));
    s.getDict().replaceKey("/Height", QPDFObjectHandle::newInteger(8));
    s.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::newName(space));
    s.getDict().replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    return q->makeIndirectObject(s);
  };
  auto picture = image(pixels, "/DeviceRGB");
  picture.getDict().replaceKey("/SMask", image(mask, "/DeviceGray"));
  auto res = QPDFObjectHandle::newDictionary();
  res.replaceKey("/XObject", QPDFObjectHandle::newDictionary());
  res.getKey("/XObject").replaceKey("/Im1", picture);
  add_page(*q, "q 80 0 0 -80 72 600 cm /Im1 Do Q\n", res);
  add_page(*q, "q 8000 0 0 8000 0 0 cm /Im1 Do Q\n", res, 8000, 8000);
  const std::string in = dir.file("flipped.pdf");
  save(*q, in);
  auto a = invoke("pdf_to_docx", {{"path", in}, {"outputPath", in + ".docx"}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  const auto pictures = docx_pictures(in + ".docx");
  EXPECT_EQ(pictures, (std::vector<std::string>{"PIC /word/media/image1.png 80.0 80.0",
                                                "PIC /word/media/image2.png 1470.6 1470.6", "PAGE 612 792",
                                                "PAGE 1584 1584"}))
      << joined(pictures);
  auto png = decode_png(docx_part(in + ".docx", "word/media/image1.png"));
  ASSERT_TRUE(png);
  ASSERT_EQ(png->width, 8);
  ASSERT_EQ(png->channels, 4);
  // Drawn with a negative height: the image's last row is the top one.
  auto at = [&](int x, int y) { return &png->pixels[(size_t(y) * 8 + size_t(x)) * 4]; };
  EXPECT_EQ(int(at(2, 0)[0]), 7 * 30);
  EXPECT_EQ(int(at(2, 7)[0]), 0);
  EXPECT_EQ(int(at(2, 3)[1]), 2 * 30);
  EXPECT_EQ(int(at(1, 1)[3]), 255);
  EXPECT_EQ(int(at(6, 1)[3]), 0);
  EXPECT_EQ(png_header(docx_part(in + ".docx", "word/media/image2.png"))->width, 8u);
}

// A JPEG with a soft mask (a red-toned photo cut to an ellipse): Word
// gets it as the page shows it, a PNG whose corners are see-through; the
// same JPEG under a mask that hides nothing keeps its stored bytes.
TEST(PdfToDocx, AJpegWithASoftMaskIsWrittenWithTheMaskApplied) {
  TempDir dir;
  auto q = new_pdf();
  const int w = 40, h = 30;
  const std::string jpeg = make_jpeg(w, h);
  std::string ellipse, opaque(size_t(w) * h, char(255));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double dx = (x + 0.5 - w / 2.0) / (w / 2.0), dy = (y + 0.5 - h / 2.0) / (h / 2.0);
      ellipse += char(dx * dx + dy * dy <= 1 ? 255 : 0);
    }
  auto image = [&](const std::string& data, const char* space, const char* filter) {
    auto s = QPDFObjectHandle::newStream(q.get(), data);
    s.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    s.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    s.getDict().replaceKey("/Width", QPDFObjectHandle::newInteger(w));
    s.getDict().replaceKey("/Height", QPDFObjectHandle::newInteger(h));
    s.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::newName(space));
    s.getDict().replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    if (filter) s.getDict().replaceKey("/Filter", QPDFObjectHandle::newName(filter));
    return q->makeIndirectObject(s);
  };
  auto masked = image(jpeg, "/DeviceRGB", "/DCTDecode"), plain = image(jpeg, "/DeviceRGB", "/DCTDecode");
  masked.getDict().replaceKey("/SMask", image(ellipse, "/DeviceGray", nullptr));
  plain.getDict().replaceKey("/SMask", image(opaque, "/DeviceGray", nullptr));
  auto res = QPDFObjectHandle::newDictionary();
  res.replaceKey("/XObject", QPDFObjectHandle::newDictionary());
  res.getKey("/XObject").replaceKey("/Im1", masked);
  res.getKey("/XObject").replaceKey("/Im2", plain);
  add_page(*q, "q 160 0 0 120 72 600 cm /Im1 Do Q\nq 160 0 0 120 72 400 cm /Im2 Do Q\n", res);
  const std::string in = dir.file("masked.pdf");
  save(*q, in);
  // The page's pictures as an outside reader lists them: two JPEGs, each with its soft mask.
  const std::string listed = run_command({"pdfimages", "-list", in}).out;
  EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n') - 2, 4) << listed;
  EXPECT_NE(listed.find("smask"), std::string::npos) << listed;
  auto a = invoke("pdf_to_docx", {{"path", in}, {"outputPath", in + ".docx"}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(docx_pictures(in + ".docx"), (std::vector<std::string>{"PIC /word/media/image1.png 160.0 120.0",
                                                                  "PIC /word/media/image2.jpeg 160.0 120.0", "PAGE 612 792"}));
  EXPECT_EQ(docx_part(in + ".docx", "word/media/image2.jpeg"), jpeg);
  auto png = decode_png(docx_part(in + ".docx", "word/media/image1.png"));
  ASSERT_TRUE(png);
  ASSERT_EQ(png->width, w);
  ASSERT_EQ(png->channels, 4);
  auto alpha = [&](int x, int y) { return int(png->pixels[(size_t(y) * size_t(w) + size_t(x)) * 4 + 3]); };
  for (auto [x, y] : {std::pair{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}}) EXPECT_EQ(alpha(x, y), 0) << x << "," << y;
  EXPECT_EQ(alpha(w / 2, h / 2), 255);
  EXPECT_EQ(alpha(2, h / 2), 255);
}

// A picture that cannot be decoded within the converter's memory fails the
// conversion, naming its page: never a document without it.
TEST(PdfToDocx, APicturePastTheMemoryBoundFailsNamingItsPage) {
#ifdef KAVRO_ASAN
  GTEST_SKIP() << "no address-space limit under AddressSanitizer, so no bound to pass";
#endif
  TempDir dir;
  write_bytes(dir.file("large.png"), pattern_png(6000, 6000));
  const std::string picture = img2pdf(dir.file("large.png"), "300dpi", dir.file("large.pdf"));
  const std::string text = text_pdf(dir.file("text.pdf"), 1), in = dir.file("both.pdf");
  ASSERT_EQ(run_command({"qpdf", "--empty", "--pages", text, picture, "--", in}).exit_code, 0);
  ::setenv("KAVRO_HELPER_MEMORY_MB", "1024", 1);
  auto a = invoke("pdf_to_docx", {{"path", in}, {"outputPath", dir.file("both.docx")}});
  ::unsetenv("KAVRO_HELPER_MEMORY_MB");
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(message_of(a).rfind("Immagine di pagina 2 non convertibile: ", 0), 0u) << message_of(a);
  EXPECT_FALSE(std::filesystem::exists(dir.file("both.docx")));
  // The pages before it were written as they were read: their temporary
  // file is gone with the failure.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().string().find(".kavro_tmp"), std::string::npos) << entry.path();
}

namespace {

// The temporaries of ours in `folder`.
std::vector<std::string> our_temporaries(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().string().find(".kavro_tmp") != std::string::npos) out.push_back(entry.path().string());
  return out;
}

}  // namespace

// The Word helper stopped by SIGTERM while it writes leaves no temporary
// file; one left by a killed helper long ago goes with the next write
// into the folder.
TEST(PdfToDocx, AStoppedConversionLeavesNoTemporary) {
  TempDir dir;
  const std::string page = text_pdf(dir.file("page.pdf"), 1), in = dir.file("long.pdf");
  std::vector<std::string> argv = {"qpdf", "--empty", "--pages"};
  for (int i = 0; i < 1500; ++i) argv.push_back(page);
  argv.insert(argv.end(), {"--", in});
  ASSERT_EQ(run_command(argv).exit_code, 0);
  const std::string out_dir = dir.file("out");
  std::filesystem::create_directory(out_dir);
  const std::string helper = std::string(KAVRO_BUILD_DIR) + "/pdf2docx-convert", out = out_dir + "/long.docx";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl(helper.c_str(), helper.c_str(), in.c_str(), out.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Stopped once its temporary is there, while it reads the pages.
  bool writing = false;
  for (int i = 0; i < 60000 && !writing; ++i) {
    writing = !our_temporaries(out_dir).empty();
    if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(writing);
  ASSERT_EQ(::kill(child, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(our_temporaries(out_dir), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(out));

  // A temporary of ours ten minutes old, as a killed helper leaves it.
  const std::string stale = out_dir + "/.old.docx.0123456789ab.kavro_tmp";
  write_bytes(stale, "partial");
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(10);
  std::filesystem::last_write_time(stale, old);
  auto a = invoke("pdf_to_docx", {{"path", page}, {"outputPath", out_dir + "/page.docx"}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(our_temporaries(out_dir), std::vector<std::string>{});
}

// groff's justified two columns with wide sentence spaces, then a table
// drawn without rules and a glossary: a line parts only where a column
// boundary runs down the page, never at a space within it; the table's
// rows keep their cells in order; each term stays with its definition.
TEST(PdfToDocx, LinesPartOnlyWhereAColumnRunsDownThePage) {
  TempDir dir;
  WordSource words{23};
  auto sentence = [&](int n) {
    std::string s = words.next_words(n) + ".";
    s[0] = char(std::toupper(s[0]));
    return s;
  };
  const std::string abstract = sentence(14) + " " + sentence(9) + " " + sentence(12);
  std::string ms = ".nr HY 0\n.nh\n.ss 12 36\n.TL\nField Notes of the Valley\n.AU\nAnna Verdi\n.AB\n" + abstract + "\n.AE\n.2C\n";
  std::vector<std::string> paragraphs;
  for (int i = 0; i < 10; ++i) {
    paragraphs.push_back(sentence(6 + i % 4) + " " + sentence(10 + (i * 5) % 13) + " " + sentence(4 + i % 3));
    ms += ".PP\n" + paragraphs.back() + "\n";
  }
  const std::vector<std::pair<std::string, std::string>> glossary = {
      {"Espalier", "A tree trained to grow flat against a wall or a frame of wires."},
      {"Rootstock", "The lower part of a grafted tree, which sets its size and its strength."},
      {"Scion", "The upper part of a grafted tree, which gives the fruit."}};
  ms += ".1C\n.bp\n.LP\nThe yields of each region follow.\n.TS\ncenter tab(;);\nl n n n n.\n"
        "Region;North;South;East;West\nQ1;1200;1350;980;1010\nQ2;1500;1420;1010;1100\nQ3;1610;1380;1090;1230\n.TE\n"
        ".SH\nGlossary\n";
  for (const auto& [term, definition] : glossary) ms += ".IP " + term + " 12\n" + definition + "\n";
  const std::string in = groff_ms_pdf(dir.file("report.pdf"), ms);
  const auto body = converted_body(in);
  const auto found = paragraphs_of(body);
  auto has = [&](const std::string& line) { return std::find(body.begin(), body.end(), line) != body.end(); };
  EXPECT_TRUE(has("P:" + abstract)) << joined(body);
  size_t whole = 0;
  for (const auto& p : paragraphs) whole += std::count(found.begin(), found.end(), p);
  EXPECT_GE(whole, paragraphs.size() - 2) << joined(body);
  EXPECT_EQ(in_order_share(plain_words(joined(found)), plain_words(pdftotext_raw(in, 1))), 1.0)
      << joined(body);
  for (const char* row : {"T:Region|North|South|East|West", "T:Q1|1200|1350|980|1010", "T:Q2|1500|1420|1010|1100",
                          "T:Q3|1610|1380|1090|1230"})
    EXPECT_TRUE(has(row)) << row << "\n" << joined(body);
  for (const auto& [term, definition] : glossary) {
    const std::string start = definition.substr(0, 20);
    const auto at = std::find_if(body.begin(), body.end(),
                                 [&](const std::string& l) { return l.find(start) != std::string::npos; });
    ASSERT_NE(at, body.end()) << definition << "\n" << joined(body);
    EXPECT_TRUE(at->find(term) != std::string::npos && at->find(term) < at->find(definition.substr(0, 20)))
        << term << ": " << *at;
  }
}

// Bold and italic lines and the fonts they are set in reach Word, read by
// python-docx run by run; a page's size and orientation too.
TEST(PdfToDocx, FontsAndPageSizesAreKept) {
  TempDir dir;
  auto styled = new_pdf();
  auto res = font_resources(*styled, "F1", standard_font(*styled, "Times-Bold"));
  res.getKey("/Font").replaceKey("/F2", standard_font(*styled, "Times-Italic"));
  res.getKey("/Font").replaceKey("/F3", standard_font(*styled, "Helvetica"));
  add_page(*styled,
           "BT /F1 14 Tf 72 700 Td (A bold heading) Tj ET\nBT /F2 11 Tf 72 660 Td (An italic line of words) Tj ET\n"
           "BT /F3 11 Tf 72 620 Td (A plain line of words) Tj ET\n",
           res);
  const std::string in = dir.file("styles.pdf");
  save(*styled, in);
  const std::string out = in + ".docx";
  ASSERT_TRUE(invoke("pdf_to_docx", {{"path", in}, {"outputPath", out}}).ok);
  auto read = run_command({"/usr/bin/python3", "-c",
                           "import sys, docx\n"
                           "for p in docx.Document(sys.argv[1]).paragraphs:\n"
                           "    for r in p.runs: print(r.text, r.bold, r.italic, r.font.name)\n",
                           out});
  EXPECT_EQ(read.out,
            "A bold heading True None Times New Roman\nAn italic line of words None True Times New Roman\n"
            "A plain line of words None None Arial\n")
      << read.err;

  // Landscape Letter: Word's page is the same, turned.
  auto q = new_pdf();
  add_page(*q, "BT /F1 12 Tf 72 500 Td (A landscape page) Tj ET\n", font_resources(*q, "F1", standard_font(*q)), 792, 612);
  const std::string wide = dir.file("wide.pdf");
  save(*q, wide);
  ASSERT_TRUE(invoke("pdf_to_docx", {{"path", wide}, {"outputPath", wide + ".docx"}}).ok);
  EXPECT_EQ(docx_pictures(wide + ".docx"), std::vector<std::string>{"PAGE 792 612"});
  EXPECT_NE(docx_part(wide + ".docx", "word/document.xml").find("w:orient=\"landscape\""), std::string::npos);
}

// A searchable scan (a picture under an invisible text layer) is written
// once: its picture, not also the layer's text as visible paragraphs.
TEST(PdfToDocx, ASearchableScanIsWrittenOnce) {
  TempDir dir;
  auto q = new_pdf();
  auto image = QPDFObjectHandle::newStream(q.get());
  image.replaceStreamData(make_jpeg(200, 100), QPDFObjectHandle::newName("/DCTDecode"), QPDFObjectHandle::newNull());
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"/Type", "/XObject"}, {"/Subtype", "/Image"}, {"/ColorSpace", "/DeviceRGB"}})
    image.getDict().replaceKey(key, QPDFObjectHandle::newName(value));
  image.getDict().replaceKey("/Width", QPDFObjectHandle::newInteger(200));
  image.getDict().replaceKey("/Height", QPDFObjectHandle::newInteger(100));
  image.getDict().replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
  auto res = font_resources(*q, "F1", standard_font(*q));
  res.replaceKey("/XObject", QPDFObjectHandle::newDictionary());
  res.getKey("/XObject").replaceKey("/Im1", q->makeIndirectObject(image));
  add_page(*q, "q 400 0 0 200 72 500 cm /Im1 Do Q\nBT 3 Tr /F1 12 Tf 80 600 Td (Recognised words of the scan) Tj ET\n",
           res);
  const std::string in = dir.file("scan.pdf");
  save(*q, in);
  ASSERT_NE(pdftotext_raw(in).find("Recognised words"), std::string::npos);
  EXPECT_EQ(converted_body(in), (std::vector<std::string>{"I", "TABLES=0", "PICTURES=1"}));
}

// A bold or italic word inside a plain line, or a word in another face,
// keeps its own run with its own font: python-docx reads the bold runs as
// exactly the bold words.
TEST(PdfToDocx, AWordInAnotherFontKeepsItsOwnRun) {
  TempDir dir;
  const std::string in = groff_ms_pdf(
      dir.file("styled.pdf"),
      ".LP\nThe orchard keeps \\fBtwelve\\fP apple trees and \\fIthree\\fP pear trees, and a \\fBwalnut tree\\fP "
      "stands by the \\f(CRgate\\fP of the lower field.\n");
  const std::string out = in + ".docx";
  ASSERT_TRUE(invoke("pdf_to_docx", {{"path", in}, {"outputPath", out}}).ok);
  const auto runs = python_lines(
      "import sys, docx\n"
      "for p in docx.Document(sys.argv[1]).paragraphs:\n"
      "    for r in p.runs:\n"
      "        kind = 'B' if r.bold else 'I' if r.italic else 'C' if r.font.name == 'Courier New' else 'R'\n"
      "        print(kind + ':' + r.text + '|' + str(r.font.name))\n",
      out);
  std::vector<std::string> bold, italic, mono, plain;
  for (const auto& r : runs) {
    const std::string text = r.substr(2, r.rfind('|') - 2), font = r.substr(r.rfind('|') + 1);
    (r[0] == 'B' ? bold : r[0] == 'I' ? italic : r[0] == 'C' ? mono : plain).push_back(text);
    if (r[0] != 'C') EXPECT_EQ(font, "Times New Roman") << r;
  }
  EXPECT_EQ(bold, (std::vector<std::string>{"twelve", "walnut tree"})) << joined(runs);
  EXPECT_EQ(italic, std::vector<std::string>{"three"}) << joined(runs);
  EXPECT_EQ(mono, std::vector<std::string>{"gate"}) << joined(runs);
  std::string all;
  for (const auto& r : runs) all += r.substr(2, r.rfind('|') - 2);
  EXPECT_EQ(all, "The orchard keeps twelve apple trees and three pear trees, and a walnut tree stands by the gate of the "
                 "lower field.");
}

namespace {

// A widget of `type` (/Tx, /Btn, /Ch) named `name` at `rect` whose
// appearance draws `shown` in Helvetica, with `extra` entries (/V, /AS...).
QPDFObjectHandle form_widget(QPDF& q, QPDFObjectHandle page, const std::string& type, const std::string& name,
                             std::array<double, 4> rect, const std::string& shown, const std::string& extra) {
  const double w = rect[2] - rect[0], h = rect[3] - rect[1];
  auto ap = QPDFObjectHandle::newStream(
      &q, "/Tx BMC BT /Helv 10 Tf 2 " + std::to_string(h / 2 - 3) + " Td (" + shown + ") Tj ET EMC\n");
  ap.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  ap.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  ap.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 " + std::to_string(w) + " " + std::to_string(h) + "]"));
  ap.getDict().replaceKey("/Resources", font_resources(q, "Helv", standard_font(q)));
  auto widget = q.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Annot /Subtype /Widget /FT " + type + " /F 4 /DA (/Helv 10 Tf 0 g) " + extra + " >>"));
  widget.replaceKey("/T", QPDFObjectHandle::newString(name));
  widget.replaceKey("/Rect", QPDFObjectHandle::parse("[" + std::to_string(rect[0]) + " " + std::to_string(rect[1]) + " " +
                                                     std::to_string(rect[2]) + " " + std::to_string(rect[3]) + "]"));
  widget.replaceKey("/P", page);
  auto n = QPDFObjectHandle::newDictionary();
  if (type == "/Btn") {
    auto states = QPDFObjectHandle::newDictionary();
    states.replaceKey("/Yes", ap);
    n = QPDFObjectHandle::newDictionary();
    n.replaceKey("/N", states);
  } else {
    n.replaceKey("/N", ap);
  }
  widget.replaceKey("/AP", n);
  if (!page.hasKey("/Annots")) page.replaceKey("/Annots", QPDFObjectHandle::newArray());
  page.getKey("/Annots").appendItem(widget);
  return widget;
}

}  // namespace

// A filled-in form: each field's value is in the Word file where its
// widget stands, on the line of its label and in reading order; an empty
// field and an unchecked box add nothing.
TEST(PdfToDocx, FilledInFormValuesStandWhereTheirFieldsDo) {
  TempDir dir;
  auto q = new_pdf();
  auto page = add_page(*q,
                       "BT /F1 12 Tf 72 700 Td (Application for a plot) Tj ET\n"
                       "BT /F1 11 Tf 72 660 Td (Name:) Tj ET\nBT /F1 11 Tf 72 630 Td (Town:) Tj ET\n"
                       "BT /F1 11 Tf 72 600 Td (Plot size:) Tj ET\nBT /F1 11 Tf 72 570 Td (Phone:) Tj ET\n"
                       "BT /F1 11 Tf 90 540 Td (I keep bees) Tj ET\nBT /F1 11 Tf 90 510 Td (I keep hens) Tj ET\n"
                       "BT /F1 11 Tf 72 470 Td (Signed at the office of the valley.) Tj ET\n",
                       font_resources(*q, "F1", standard_font(*q)));
  auto root = q->getRoot();
  auto fields = QPDFObjectHandle::newArray();
  fields.appendItem(form_widget(*q, page, "/Tx", "name", {110, 654, 300, 672}, "Anna Verdi", "/V (Anna Verdi)"));
  fields.appendItem(form_widget(*q, page, "/Tx", "town", {110, 624, 300, 642}, "Borgo Alto", "/V (Borgo Alto)"));
  fields.appendItem(form_widget(*q, page, "/Ch", "size", {130, 594, 300, 612}, "Large",
                                "/Ff 131072 /Opt [(Small) (Large)] /V (Large)"));
  fields.appendItem(form_widget(*q, page, "/Tx", "phone", {110, 564, 300, 582}, "", ""));
  fields.appendItem(form_widget(*q, page, "/Btn", "bees", {72, 538, 84, 550}, "4", "/V /Yes /AS /Yes"));
  fields.appendItem(form_widget(*q, page, "/Btn", "hens", {72, 508, 84, 520}, "4", "/V /Off /AS /Off"));
  auto acro = QPDFObjectHandle::parse("<< /DA (/Helv 10 Tf 0 g) >>");
  acro.replaceKey("/Fields", fields);
  acro.replaceKey("/DR", font_resources(*q, "Helv", standard_font(*q)));
  root.replaceKey("/AcroForm", acro);
  const std::string in = dir.file("form.pdf");
  save(*q, in);
  ASSERT_EQ(run_command({"qpdf", "--check", in}).exit_code, 0);
  const auto body = paragraphs_of(converted_body(in));
  const std::vector<std::string> expected = {"Application for a plot", "Name: Anna Verdi", "Town: Borgo Alto",
                                             "Plot size: Large",       "Phone:",           "\xe2\x98\x92 I keep bees",
                                             "I keep hens",            "Signed at the office of the valley."};
  EXPECT_EQ(body, expected) << joined(body);
}

// An office suite's form: each widget stands far right of its label and is
// taller than the label's line, reaching up to the baseline of the line
// above. Each value reads after its own label, on its line.
TEST(PdfToDocx, FormValuesFollowTheirOwnLabels) {
  TempDir dir;
  auto q = new_pdf();
  const std::vector<std::pair<std::string, std::string>> fields_shown = {
      {"Full name:", "Anna Verdi"}, {"E-mail:", "nobody@example.org"}, {"City:", "Milano"}};
  std::string content = "BT /F1 14 Tf 72 730 Td (Membership) Tj ET\n";
  for (size_t i = 0; i < fields_shown.size(); ++i)
    content += "BT /F1 11 Tf 72 " + std::to_string(700 - 22 * int(i)) + " Td (" + fields_shown[i].first + ") Tj ET\n";
  content += "BT /F1 11 Tf 72 610 Td (Thank you for joining.) Tj ET\n";
  auto page = add_page(*q, content, font_resources(*q, "F1", standard_font(*q)));
  auto fields = QPDFObjectHandle::newArray();
  for (size_t i = 0; i < fields_shown.size(); ++i) {
    const double y = 700 - 22 * double(i);
    const std::string& v = fields_shown[i].second;
    fields.appendItem(form_widget(*q, page, "/Tx", "f" + std::to_string(i), {230, y - 3, 450, y + 21}, v, "/V (" + v + ")"));
  }
  auto acro = QPDFObjectHandle::parse("<< /DA (/Helv 10 Tf 0 g) >>");
  acro.replaceKey("/Fields", fields);
  acro.replaceKey("/DR", font_resources(*q, "Helv", standard_font(*q)));
  q->getRoot().replaceKey("/AcroForm", acro);
  const std::string in = dir.file("office_form.pdf");
  save(*q, in);
  ASSERT_EQ(run_command({"qpdf", "--check", in}).exit_code, 0);
  const std::vector<std::string> expected = {"Membership", "Full name: Anna Verdi", "E-mail: nobody@example.org",
                                             "City: Milano", "Thank you for joining."};
  const auto body = paragraphs_of(converted_body(in));
  EXPECT_EQ(body, expected) << joined(body);
}

// Drawings are no tables: boxes joined by lines (groff pic, a flow chart)
// and Ghostscript's drawings (a rectangle, a circle, a curve, a grid of
// thin lines) give no table, and the words in the boxes are read whole.
TEST(PdfToDocx, DrawingsAreNotTables) {
  TempDir dir;
  struct Case {
    std::string name, source;
    std::vector<std::string> words;
  };
  const std::string grid = [] {
    std::string ps;
    for (int k = 0; k <= 10; ++k) {
      const std::string at = std::to_string(300 + 20 * k);
      ps += "0.3 setlinewidth 300 " + at + " moveto 500 " + at + " lineto stroke " + at + " 300 moveto " + at +
            " 500 lineto stroke\n";
    }
    return ps;
  }();
  const std::vector<Case> cases = {
      {"pic", ".PS\nbox \"Harvest\"; line; box \"Grading\"\n.PE\n", {"Harvest", "Grading"}},
      {"flow", ".LP\nThe fruit goes through three stages.\n.PS\nbox \"Harvest\"; arrow; box \"Grading\"; arrow; "
               "box \"Storage\"\n.PE\n.LP\nEach stage is checked.\n",
       {"The", "fruit", "goes", "through", "three", "stages.", "Harvest", "Grading", "Storage", "Each", "stage", "is",
        "checked."}},
      {"gs", "%!PS\n/Helvetica 12 selectfont 72 720 moveto (Shapes of the survey) show\n1 setlinewidth 72 560 120 80 "
             "rectstroke 300 600 50 0 360 arc stroke 72 400 moveto 120 480 200 320 260 420 curveto stroke\n" +
             grid + "showpage\n",
       {"Shapes", "of", "the", "survey"}},
  };
  for (const auto& c : cases) {
    std::string in = dir.file(c.name + ".pdf");
    if (c.name == "gs") {
      write_bytes(dir.file("gs.ps"), c.source);
      ASSERT_EQ(run_command({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-o", in, dir.file("gs.ps")}).exit_code, 0);
    } else {
      write_bytes(dir.file(c.name + ".ms"), c.source);
      ASSERT_EQ(run_command({"sh", "-c", "groff -p -ms -Tpdf '" + dir.file(c.name + ".ms") + "' > '" + in + "'"}).exit_code, 0);
    }
    const auto body = converted_body(in);
    EXPECT_EQ(body.end()[-2], "TABLES=0") << c.name << "\n" << joined(body);
    // python-docx's paragraphs' text, tabs included.
    std::string text = read_docx(in + ".docx").out;
    text.erase(text.find("PAGE_BREAKS="));
    EXPECT_EQ(plain_words(text), c.words) << c.name;
    // pdftotext reads the same words (in the order pic drew them).
    auto ours = plain_words(text), theirs = plain_words(pdftotext_raw(in));
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(ours, theirs) << c.name;
  }
}

// A package handed to a sink as it is made is the package built in memory,
// pictures first written as their pages come; a sink that fails stops it.
TEST(DocxPackage, APackageWrittenAsItIsMadeIsTheOneBuiltInMemory) {
  const std::vector<std::vector<DocxElement>> pages = {
      {DocxParagraph{"Prima pagina", 11, "Times-Roman", {}}, DocxPicture{make_jpeg(40, 30), 40, 30, true}},
      {DocxPicture{make_jpeg(20, 20), 20, 20, true}, DocxParagraph{"Seconda", 0, "", {}}}};
  const std::vector<DocxPageSize> sizes = {{612, 792}, {792, 612}};
  std::string streamed;
  size_t calls = 0;
  DocxWriter writer([&](std::string_view bytes) {
    streamed += bytes;
    ++calls;
  });
  for (size_t i = 0; i < pages.size(); ++i) {
    writer.add_page(pages[i], sizes[i]);
    // The page's picture is in the archive already.
    EXPECT_NE(streamed.find("word/media/image" + std::to_string(i + 1) + ".jpeg"), std::string::npos);
  }
  EXPECT_EQ(writer.finish(), "");
  EXPECT_GT(calls, 4u);
  EXPECT_EQ(streamed, build_docx(pages, sizes));
  TempDir dir;
  write_bytes(dir.file("s.docx"), streamed);
  EXPECT_EQ(run_command({"unzip", "-tq", dir.file("s.docx")}).exit_code, 0);
  EXPECT_EQ(body_lines(dir.file("s.docx")),
            (std::vector<std::string>{"P:Prima pagina", "I", "I", "P:Seconda", "TABLES=0", "PICTURES=2"}));

  EXPECT_THROW(
      {
        DocxWriter failing([](std::string_view) { throw std::runtime_error("disco pieno"); });
        failing.add_page(pages[0], sizes[0]);
      },
      std::runtime_error);
}

// Words whose letters kerning sets closer or apart (TJ numbers between
// them, past PDFium's own word break of half a space, at several sizes and
// in two faces), and lines whose word spaces are TJ numbers alone:
// python-docx reads the words pdftotext reads, none cut inside.
TEST(PdfToDocx, KernedWordsStayWhole) {
  TempDir dir;
  auto q = new_pdf();
  auto res = font_resources(*q, "F1", standard_font(*q, "Times-Roman"));
  res.getKey("/Font").replaceKey("/F2", standard_font(*q, "Helvetica"));
  std::string content;
  double y = 760;
  auto num = [](double v) { return std::to_string(v); };
  for (const char* font : {"/F1", "/F2"})
    for (double size : {7.0, 10.0, 14.0}) {
      for (int kern : {80, -60, -130, -190}) {
        const std::string k = " " + std::to_string(kern) + " ";
        content += "BT " + std::string(font) + " " + num(size) + " Tf 72 " + num(y) + " Td [(T)" + k + "(welve ) (b)" + k +
                   "(uilding ) (w)" + k + "(orkers ) (AV)" + k + "(AIL)" + k + "(ABLE)] TJ ET\n";
        y -= 1.6 * size;
      }
      content += "BT " + std::string(font) + " " + num(size) + " Tf 72 " + num(y) +
                 " Td [(The) -600 (T) 70 (ower) -600 (of) -600 (V) 80 (olta) -600 (keeps) -600 (y) 15 (early) -600 "
                 "(records)] TJ ET\n";
      y -= 2.5 * size;
    }
  add_page(*q, content, res);
  const std::string in = dir.file("kerned.pdf");
  save(*q, in);
  const auto body = converted_body(in);
  // pdftotext in content order parts words from 0.15 of the font size on;
  // its reading-order mode parts them already at 0.1.
  const std::string theirs = run_command({"pdftotext", "-q", "-raw", in, "-"}).out;
  EXPECT_EQ(plain_words(joined(paragraphs_of(body))), plain_words(theirs)) << joined(body);
  EXPECT_EQ(std::count(theirs.begin(), theirs.end(), '\n'), 30) << theirs;
}

// groff's justified two columns at a small and a large size, kerned, with
// wide sentence spaces: lines of few words have only stretched spaces, as
// a row of cells has, yet each paragraph comes out whole, word for word.
TEST(PdfToDocx, JustifiedLinesOfFewWordsStayWhole) {
  TempDir dir;
  const std::vector<std::string> first = {
      "Twelve building workers have gathered at the old Tower of Volta, where the Wardens keep a yearly record of "
      "the Avenue of Trees.",
      "Twelve Years of Toil were spent building a wall around the orchard, with every Tawny owl, every Yellow "
      "warbler and every Vulture counted twice by the Tenants of the valley.",
      "Twelve Wagons of wood arrived on Tuesday.", "To Vanessa and To Walter, AVAILABLE WATER was a quite TAVERN affair.",
      "Twelve Avenues of Yew were Toward the Tower.", "We were Typing Vowels every Week.",
      "Twelve building Workers."};
  const std::vector<std::string> second(first.begin(), first.begin() + 4);
  auto source = [](const std::vector<std::string>& sentences) {
    std::string ms, text;
    for (const auto& s : sentences) ms += s + "\n", text += (text.empty() ? "" : " ") + s;
    return std::pair{ms, text};
  };
  const auto [ms1, text1] = source(first);
  const auto [ms2, text2] = source(second);
  for (int size : {7, 14}) {
    const std::string in = groff_ms_pdf(dir.file("columns" + std::to_string(size) + ".pdf"),
                                        ".nr PS " + std::to_string(size) + "\n.nr VS " + std::to_string(size + 2) +
                                            "\n.nr HY 0\n.nh\n.ss 12 36\n.2C\n.LP\n" + ms1 + ".PP\n" + ms2);
    const auto body = converted_body(in);
    EXPECT_EQ(paragraphs_of(body), (std::vector<std::string>{text1, text2})) << size << "\n" << joined(body);
    EXPECT_EQ(plain_words(joined(paragraphs_of(body))), plain_words(pdftotext_raw(in))) << size;
  }
}
