// pdf_to_docx through pdf2docx-convert: the DOCX read back by python-docx
// and its words compared with pdftotext's; the converter's answers (through
// stand-in programs); bad input that leaves files as they were.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "content_stream_fixtures.h"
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

// The body of a DOCX as kReadDocxBody prints it, one entry a line.
std::vector<std::string> body_lines(const std::string& docx) {
  auto read = run_command({"/usr/bin/python3", "-c", kReadDocxBody, docx});
  EXPECT_EQ(read.exit_code, 0) << read.err;
  std::vector<std::string> lines;
  for (size_t at = 0, nl; (nl = read.out.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(read.out.substr(at, nl - at));
  return lines;
}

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
  for (int r = 0; r < 6; ++r) {
    prose.segments.push_back(seg("left column line number " + std::to_string(r) + " of prose", 56, 290, 700 - 12 * r));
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
  for (const auto& c : std::vector<Case>{{"listing", listing, listing_lines},
                                         {"justified", blocks(""), prose},
                                         {"ragged", blocks(".ad l\n"), prose},
                                         {"breaks", breaks, broken}}) {
    const std::string in = groff_ms_pdf(dir.file(c.name + ".pdf"), c.ms);
    EXPECT_EQ(paragraphs_of(converted_body(in)), c.paragraphs) << c.name;
  }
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
  auto line = [&](const std::string& text, double left, double baseline) {
    page.segments.push_back(dl::Segment{text, {left, baseline - 2, left + 230, baseline + 8}, baseline, 10});
  };
  page.segments.push_back(dl::Segment{"Title over both columns", {200, 758, 420, 770}, 760, 12});
  for (int band = 0; band < 2; ++band)
    for (int r = 0; r < 8; ++r) {
      const double y = (band == 0 ? 720 : 420) - 12.0 * r;
      line("left " + std::to_string(band) + " line " + std::to_string(r) + " of the prose in its column", 56, y);
      line("right " + std::to_string(band) + " line " + std::to_string(r) + " of the prose in its column", 316, y);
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
