// pdf_to_docx through pdf2docx-convert: the DOCX read back by python-docx
// and its words compared with pdftotext's; the converter's answers (through
// stand-in programs); bad input that leaves files as they were.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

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
  const std::string out = dir.file("report.docx");
  auto a = invoke("pdf_to_docx", {{"path", in}, {"outputPath", out}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  auto read = run_command({"/usr/bin/python3", "-c", kReadDocxBody, out});
  ASSERT_EQ(read.exit_code, 0) << read.err;
  std::vector<std::string> lines;
  for (size_t at = 0, nl; (nl = read.out.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(read.out.substr(at, nl - at));

  // Prose: the word order of pdftotext's reading, each column whole in a
  // paragraph of its own, the left one first.
  std::string prose;
  for (const auto& l : lines)
    if (l.rfind("P:", 0) == 0) prose += l.substr(2) + "\n";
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
  ASSERT_LT(left, lines.size()) << read.out;
  EXPECT_EQ(left, paragraph_with("general meeting in the autumn.")) << read.out;
  EXPECT_EQ(right, paragraph_with("roof and the windows.")) << read.out;
  EXPECT_LT(left, right);

  // The table, row by row and cell by cell, then the picture, then its caption.
  const std::vector<std::string> rows = {"T:Prodotto|Prezzo (\xe2\x82\xac)|Quantit\xc3\xa0", "T:Mele|2,50|120",
                                         "T:Pere|3,10|80", "T:Uva|4,00|45"};
  const size_t table = paragraph_with(rows[0]);
  ASSERT_LE(table + rows.size(), lines.size()) << read.out;
  for (size_t r = 0; r < rows.size(); ++r) EXPECT_EQ(lines[table + r], rows[r]);
  EXPECT_LT(paragraph_with("Listino della frutta"), table);
  EXPECT_EQ(lines[table + rows.size()], "I") << read.out;
  EXPECT_EQ(paragraph_with("Figura 1"), table + rows.size() + 1) << read.out;
  EXPECT_NE(read.out.find("TABLES=1\nPICTURES=1\n"), std::string::npos) << read.out;
  EXPECT_EQ(run_command({"unzip", "-tq", out}).exit_code, 0);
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
