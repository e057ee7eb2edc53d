// pdf_to_docx through pdf2docx-convert: the DOCX read back by python-docx
// and its words compared with pdftotext's; the converter's answers (through
// stand-in programs); bad input that leaves files as they were.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "pdf_fixtures.h"
#include "src/pdf/convert/docx.h"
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
           {pdf, dir.file("a_folder"), "pdf", "Impossibile scrivere il file: Is a directory"},
       }) {
    auto a = invoke("pdf_to_docx", {{"path", c.path}, {"outputPath", c.output}});
    ASSERT_FALSE(a.ok) << c.path;
    EXPECT_EQ(a.value.value("kind", ""), c.kind) << a.value.dump();
    EXPECT_NE(message_of(a).find(c.message_part), std::string::npos) << message_of(a);
    EXPECT_EQ(read_bytes(dir.file("keep.docx")), "earlier");
    EXPECT_EQ(read_bytes(pdf), original);
  }
}
