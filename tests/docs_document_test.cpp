// Document information, outline, the object-model loaders, blank documents,
// compression, and the file and folder commands.
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "src/pdf/document/document.h"
#include "tests/pdf_fixtures.h"

using namespace kavro_test;
using nlohmann::json;
namespace document = kavro_desktop_lib::pdf::document;

namespace {

size_t qpdf_pages(QPDF& pdf) { return QPDFPageDocumentHelper(pdf).getAllPages().size(); }

}  // namespace

TEST(OpenPdf, InformationFromPdfiumOrTheFallbacks) {
  TempDir dir;
  PdfShape report;
  report.pages = 3;
  report.title = "Report";
  report.author = "Àlda Ünicode";
  write_pdf(dir.file("report.pdf"), report);
  PdfShape objstm;
  objstm.pages = 3;
  objstm.object_streams = true;
  write_pdf(dir.file("objstm.pdf"), objstm);
  damage_beyond_qpdf(dir.file("objstm.pdf"), dir.file("beyond.pdf"));
  damage_xref_offsets(dir.file("report.pdf"), dir.file("offsets.pdf"));
  encrypt_pdf(dir.file("report.pdf"), dir.file("locked.pdf"));
  write_bytes(dir.file("junk.pdf"), "not a pdf at all");
  PdfShape linear;
  linear.pages = 5;
  linear.linearize = true;
  linear.inherit = true;
  write_pdf(dir.file("linear.pdf"), linear);

  // PDFium reports an entry missing from an existing information dictionary
  // as an empty text; only a document without one gives null.
  struct Case {
    const char* file;
    uint32_t pages;
    json title, author, subject;
  } cases[] = {
      {"report.pdf", 3, "Report", "Àlda Ünicode", ""},
      {"objstm.pdf", 3, nullptr, nullptr, nullptr},
      {"beyond.pdf", 3, nullptr, nullptr, nullptr},
      {"offsets.pdf", 3, "Report", "Àlda Ünicode", ""},
      {"linear.pdf", 5, nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto r = invoke("open_pdf", {{"path", dir.file(c.file)}});
    ASSERT_TRUE(r.ok) << c.file << ": " << r.value;
    EXPECT_EQ(r.value["page_count"], c.pages) << c.file;
    EXPECT_EQ(r.value["title"], c.title) << c.file;
    EXPECT_EQ(r.value["author"], c.author) << c.file;
    EXPECT_EQ(r.value["subject"], c.subject) << c.file;
    EXPECT_EQ(r.value["file_size"], std::filesystem::file_size(dir.file(c.file))) << c.file;
  }
  // The modification time moves with a change of the file, so the page can
  // tell a draft made on an earlier state of it.
  const std::string touched = dir.file("report.pdf");
  auto before = invoke("open_pdf", {{"path", touched}});
  ASSERT_TRUE(before.ok);
  struct timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 250'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, touched.c_str(), times, 0), 0);
  auto after = invoke("open_pdf", {{"path", touched}});
  ASSERT_TRUE(after.ok);
  EXPECT_EQ(after.value["modified"], int64_t{1'700'000'000'250});
  EXPECT_NE(before.value["modified"], after.value["modified"]);
  // The command refuses a file that no reader accepts, saying why, so the page
  // never shows it as an empty document.
  struct Refused {
    const char* file;
    const char* code;
    const char* message_start;
  } refused[] = {
      {"locked.pdf", "password_required", "Il PDF è protetto da password: "},
      {"junk.pdf", "not_a_pdf", "Il file non è un PDF: "},
      {"damaged.pdf", "damaged_pdf", "Il PDF è danneggiato: "},
  };
  write_bytes(dir.file("damaged.pdf"), "%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 9 0 R >>\nendobj\ntrailer\n<< >>\n");
  for (const auto& c : refused) {
    auto r = invoke("open_pdf", {{"path", dir.file(c.file)}});
    ASSERT_FALSE(r.ok) << c.file << ": " << r.value;
    EXPECT_EQ(r.value["kind"], "pdf") << c.file;
    EXPECT_EQ(r.value["code"], c.code) << c.file << ": " << r.value;
    EXPECT_EQ(r.value["message"].get<std::string>().rfind(c.message_start, 0), 0u) << c.file << ": " << r.value;
  }
  // The batch's reading (after the commands, which find PDFium) never fails on such files: it counts 0 pages.
  for (const char* name : {"locked.pdf", "junk.pdf"}) {
    auto body = document::open_pdf(dir.file(name));
    ASSERT_TRUE(body.ok()) << name;
    EXPECT_EQ(body.value().page_count, 0u) << name;
  }
  auto missing = invoke("open_pdf", {{"path", dir.file("missing.pdf")}});
  ASSERT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, json({{"code", "file_not_found"}, {"kind", "file_not_found"}, {"message", dir.file("missing.pdf")}}));
}

TEST(GetBookmarks, OutlineTreeWithLevelsAndMissingDestinations) {
  TempDir dir;
  PdfShape shape;
  shape.pages = 3;
  shape.outline = {
      {"Capitolo 1", 0, "", {{"Sezione 1.1", 1, "", {}}}},
      {"Capitolo 2", 2, "", {{"Perso", -1, "nowhere", {}}, {"Senza destinazione", -1, "", {}}}},
  };
  write_pdf(dir.file("outline.pdf"), shape);
  auto r = invoke("get_bookmarks", {{"path", dir.file("outline.pdf")}});
  ASSERT_TRUE(r.ok) << r.value;
  json expected = json::parse(R"([
    {"title":"Capitolo 1","page_index":0,"level":0,"children":[
      {"title":"Sezione 1.1","page_index":1,"level":1,"children":[]}]},
    {"title":"Capitolo 2","page_index":2,"level":0,"children":[
      {"title":"Perso","page_index":null,"level":1,"children":[]},
      {"title":"Senza destinazione","page_index":null,"level":1,"children":[]}]}
  ])");
  EXPECT_EQ(r.value, expected);

  text_pdf(dir.file("plain.pdf"), 1);
  EXPECT_EQ(invoke("get_bookmarks", {{"path", dir.file("plain.pdf")}}).value, json::array());
  write_bytes(dir.file("junk.pdf"), "junk");
  auto junk = invoke("get_bookmarks", {{"path", dir.file("junk.pdf")}});
  ASSERT_FALSE(junk.ok);
  EXPECT_EQ(junk.value["kind"], "pdf");
}

TEST(GetBookmarks, CyclicOutlineNeitherHangsNorOverflows) {
  TempDir dir;
  PdfShape shape;
  shape.pages = 2;
  shape.outline = {{"A", 0, "", {}}, {"B", 1, "", {}}};
  write_pdf(dir.file("outline.pdf"), shape);
  // Point B's /Next back at A: a sibling cycle.
  QPDF pdf;
  pdf.processFile(dir.file("outline.pdf").c_str());
  auto outlines = pdf.getRoot().getKey("/Outlines");
  auto a = outlines.getKey("/First");
  auto b = a.getKey("/Next");
  b.replaceKey("/Next", a);
  a.replaceKey("/First", b);  // and a child cycle
  const std::string cycle = dir.file("cycle.pdf");  // QPDFWriter keeps the pointer until write()
  QPDFWriter w(pdf, cycle.c_str());
  w.write();
  auto r = invoke("get_bookmarks", {{"path", dir.file("cycle.pdf")}});
  ASSERT_TRUE(r.ok) << r.value;
  ASSERT_GE(r.value.size(), 1u);
  EXPECT_EQ(r.value[0]["title"], "A");
}

TEST(RepairingLoader, LoadsDirectlyOrThroughPdfiumAndLeavesNoCopy) {
  TempDir dir;
  ensure_pdfium_search_dirs();
  PdfShape shape;
  shape.pages = 3;
  shape.object_streams = true;
  write_pdf(dir.file("good.pdf"), shape);
  damage_beyond_qpdf(dir.file("good.pdf"), dir.file("beyond.pdf"));
  write_bytes(dir.file("junk.pdf"), "junk");
  const std::string prefix = "kavro_lopdf_repair_";
  auto before = temp_files_with_prefix(prefix);

  ASSERT_FALSE(document::load_qpdf(dir.file("beyond.pdf")).ok());
  for (const char* name : {"good.pdf", "beyond.pdf"}) {
    auto pdf = document::load_lopdf_robust(dir.file(name));
    ASSERT_TRUE(pdf.ok()) << name << ": " << pdf.error().message();
    EXPECT_EQ(qpdf_pages(*pdf.value()), 3u) << name;
  }
  auto missing = document::load_lopdf_robust(dir.file("missing.pdf"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message().rfind("Object model load failed (File o directory non esistente (os error 2))", 0), 0u)
      << missing.error().message();
  EXPECT_NE(missing.error().message().find("; pdfium fallback also failed: impossibile aprire"), std::string::npos);
  auto junk = document::load_lopdf_robust(dir.file("junk.pdf"));
  ASSERT_FALSE(junk.ok());
  EXPECT_NE(junk.error().message().find("; pdfium fallback also failed: il file non è un PDF o è danneggiato"),
            std::string::npos)
      << junk.error().message();
  EXPECT_EQ(temp_files_with_prefix(prefix), before);
}

TEST(CreateBlankPdf, OneA4PageWithTheTitle) {
  TempDir dir;
  auto r = invoke("create_blank_pdf", {{"outputPath", dir.file("new.pdf")}, {"title", "Nuovo"}});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, dir.file("new.pdf"));
  EXPECT_TRUE(qpdf_check_clean(dir.file("new.pdf")));
  EXPECT_EQ(pdfinfo_field(dir.file("new.pdf"), "Title"), "Nuovo");
  auto sizes = pdfinfo_page_sizes(dir.file("new.pdf"));
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_NEAR(sizes[0][0], 595.2756, 0.001);
  EXPECT_NEAR(sizes[0][1], 841.8898, 0.001);
  auto empty_title = invoke("create_blank_pdf", {{"outputPath", dir.file("e.pdf")}, {"title", ""}});
  EXPECT_TRUE(empty_title.ok);
  auto guarded = invoke("create_blank_pdf", {{"outputPath", "/etc/x.pdf"}, {"title", "t"}});
  EXPECT_EQ(message_of(guarded), "Scrittura negata: il percorso ricade in una zona protetta (/etc)");
}

TEST(CompressPdf, CompressesUnfilteredStreamsAndAnswersBytesSaved) {
  TempDir dir;
  PdfShape shape;
  shape.pages = 2;
  shape.uncompressed_content = true;
  for (int i = 0; i < 400; ++i) shape.extra_content += "BT /F1 9 Tf 72 100 Td (repeated text) Tj ET\n";
  write_pdf(dir.file("raw.pdf"), shape);
  ASSERT_EQ(read_bytes(dir.file("raw.pdf")).find("/FlateDecode"), std::string::npos);
  uint64_t before = std::filesystem::file_size(dir.file("raw.pdf"));

  auto r = invoke("compress_pdf", {{"path", dir.file("raw.pdf")}, {"outputPath", dir.file("small.pdf")}});
  ASSERT_TRUE(r.ok) << r.value;
  uint64_t after = std::filesystem::file_size(dir.file("small.pdf"));
  EXPECT_EQ(r.value.get<uint64_t>(), before - after);
  EXPECT_GT(r.value.get<uint64_t>(), 10000u);
  std::string out = read_bytes(dir.file("small.pdf"));
  EXPECT_NE(out.find("/FlateDecode"), std::string::npos);
  EXPECT_EQ(out.find("repeated text"), std::string::npos);
  EXPECT_TRUE(qpdf_check_clean(dir.file("small.pdf")));
  EXPECT_NE(pdftotext(dir.file("small.pdf"), 2).find("Kavro page 2"), std::string::npos);

  // Everything filtered already: never negative, never the new size.
  auto again = invoke("compress_pdf", {{"path", dir.file("small.pdf")}, {"outputPath", dir.file("again.pdf")}});
  ASSERT_TRUE(again.ok);
  uint64_t a = std::filesystem::file_size(dir.file("small.pdf")), b = std::filesystem::file_size(dir.file("again.pdf"));
  EXPECT_EQ(again.value.get<uint64_t>(), a > b ? a - b : 0);

  // In place.
  auto in_place = invoke("compress_pdf", {{"path", dir.file("raw.pdf")}, {"outputPath", dir.file("raw.pdf")}});
  ASSERT_TRUE(in_place.ok);
  EXPECT_EQ(in_place.value.get<uint64_t>(), before - std::filesystem::file_size(dir.file("raw.pdf")));
  EXPECT_EQ(pdfinfo_pages(dir.file("raw.pdf")), 2);

  write_bytes(dir.file("junk.pdf"), "junk");
  auto junk = invoke("compress_pdf", {{"path", dir.file("junk.pdf")}, {"outputPath", dir.file("j2.pdf")}});
  ASSERT_FALSE(junk.ok);
  EXPECT_EQ(junk.value["kind"], "pdf");
  EXPECT_EQ(message_of(junk).find("Salvataggio"), std::string::npos);
}

// A file packed tighter than the rewrite (object streams): compressing it
// onto itself leaves it as it was; into another file the copy is written,
// since a batch counts on its output.
TEST(CompressPdf, OntoItselfACopyThatIsNotSmallerLeavesTheFileAsItWas) {
  TempDir dir;
  PdfShape shape;
  shape.pages = 3;
  write_pdf(dir.file("plain.pdf"), shape);
  {
    QPDF pdf;
    pdf.processFile(dir.file("plain.pdf").c_str());
    const std::string tight = dir.file("tight.pdf");  // the writer keeps the name's pointer
    QPDFWriter w(pdf, tight.c_str());
    w.setObjectStreamMode(qpdf_o_generate);
    w.setCompressStreams(true);
    w.write();
  }
  const std::string original = read_bytes(dir.file("tight.pdf"));
  struct stat before {};
  ASSERT_EQ(stat(dir.file("tight.pdf").c_str(), &before), 0);

  auto copy = invoke("compress_pdf", {{"path", dir.file("tight.pdf")}, {"outputPath", dir.file("copy.pdf")}});
  ASSERT_TRUE(copy.ok) << copy.value;
  ASSERT_GE(std::filesystem::file_size(dir.file("copy.pdf")), original.size()) << "the fixture must not shrink";
  EXPECT_EQ(copy.value.get<uint64_t>(), 0u);
  EXPECT_EQ(pdfinfo_pages(dir.file("copy.pdf")), 3);

  auto in_place = invoke("compress_pdf", {{"path", dir.file("tight.pdf")}, {"outputPath", dir.file("tight.pdf")}});
  ASSERT_TRUE(in_place.ok) << in_place.value;
  EXPECT_EQ(in_place.value.get<uint64_t>(), 0u);
  EXPECT_EQ(read_bytes(dir.file("tight.pdf")), original);
  struct stat after {};
  ASSERT_EQ(stat(dir.file("tight.pdf").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_TRUE(qpdf_check_clean(dir.file("tight.pdf")));
}

TEST(CopyFile, CopiesReplacesAndSurvivesCopyingOntoItself) {
  TempDir dir;
  std::string pdf = text_pdf(dir.file("a.pdf"), 2);
  std::string original = read_bytes(pdf);
  auto self = invoke("copy_file", {{"path", pdf}, {"outputPath", pdf}});
  ASSERT_TRUE(self.ok) << self.value;
  EXPECT_EQ(read_bytes(pdf), original);

  write_bytes(dir.file("b.pdf"), "old");
  auto over = invoke("copy_file", {{"path", pdf}, {"outputPath", dir.file("b.pdf")}});
  ASSERT_TRUE(over.ok);
  EXPECT_EQ(over.value, dir.file("b.pdf"));
  EXPECT_EQ(read_bytes(dir.file("b.pdf")), original);

  auto backup = invoke("copy_file", {{"path", pdf}, {"outputPath", pdf + ".bak"}});
  ASSERT_TRUE(backup.ok);
  EXPECT_EQ(read_bytes(pdf + ".bak"), original);

  std::filesystem::create_directory(dir.file("sub"));
  auto onto_dir = invoke("copy_file", {{"path", pdf}, {"outputPath", dir.file("sub")}});
  ASSERT_FALSE(onto_dir.ok);
  EXPECT_EQ(message_of(onto_dir).rfind("Copia file fallita: ", 0), 0u) << onto_dir.value;
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("sub")));
}

TEST(ListPdfFiles, PdfFilesOnlySortedByLowerCasedName) {
  TempDir dir;
  for (const char* f : {"b.pdf", "A.PDF", "c.txt", "a1.Pdf", ".pdf", "x.pdfx", "a.pdf"}) write_bytes(dir.file(f), "x");
  std::filesystem::create_directory(dir.file("d.pdf"));
  std::filesystem::create_symlink(dir.file("b.pdf"), dir.file("link.pdf"));
  std::filesystem::create_symlink(dir.file("nothing"), dir.file("dangling.pdf"));
  auto r = invoke("list_pdf_files", {{"dirPath", dir.path()}});
  ASSERT_TRUE(r.ok) << r.value;
  std::vector<std::string> names;
  for (const auto& e : r.value) {
    names.push_back(e["name"]);
    EXPECT_EQ(e["path"], dir.file(e["name"]));
    EXPECT_EQ(e["is_dir"], false);
    EXPECT_EQ(e["openable"], true);
  }
  // "A.PDF" and "a.pdf" are equal once lower-cased: folder order decides.
  ASSERT_EQ(names.size(), 5u);
  EXPECT_TRUE((names[0] == "A.PDF" && names[1] == "a.pdf") || (names[0] == "a.pdf" && names[1] == "A.PDF"));
  EXPECT_EQ(names[2], "a1.Pdf");
  EXPECT_EQ(names[3], "b.pdf");
  EXPECT_EQ(names[4], "link.pdf");

  EXPECT_EQ(invoke("list_pdf_files", {{"dirPath", dir.file("b.pdf")}}).value, json::array());
  EXPECT_EQ(invoke("list_pdf_files", {{"dirPath", dir.file("missing")}}).value, json::array());
  auto guarded = invoke("list_pdf_files", {{"dirPath", "/etc"}});
  EXPECT_EQ(message_of(guarded), "Accesso negato: il percorso ricade in una zona protetta (/etc)");
}

TEST(FindExistingFiles, NamesWhatAWriteWouldReplace) {
  TempDir dir;
  write_bytes(dir.file("doc_parte001.pdf"), "x");
  write_bytes(dir.file("doc_p002.png"), "x");
  std::filesystem::create_directory(dir.file("doc"));
  std::filesystem::create_symlink(dir.file("nothing"), dir.file("dangling.pdf"));
  const json names = {"doc_parte001.pdf", "doc_parte002.pdf", "doc_p002.png", "doc", "dangling.pdf", "doc_parte001.pdf"};
  auto r = invoke("find_existing_files", {{"dirPath", dir.path()}, {"names", names}});
  ASSERT_TRUE(r.ok) << r.value;
  // In the order asked, once each; a folder and a dangling link would be replaced (or block) too.
  EXPECT_EQ(r.value, json({"doc_parte001.pdf", "doc_p002.png", "doc", "dangling.pdf"}));
  // A folder not made yet holds nothing to replace.
  EXPECT_EQ(invoke("find_existing_files", {{"dirPath", dir.file("nuova")}, {"names", names}}).value, json::array());
  for (const char* bad : {"../doc_parte001.pdf", "", "..", "a/b.pdf"}) {
    auto refused = invoke("find_existing_files", {{"dirPath", dir.path()}, {"names", {bad}}});
    EXPECT_FALSE(refused.ok) << bad;
  }
  auto guarded = invoke("find_existing_files", {{"dirPath", "/etc"}, {"names", {"passwd"}}});
  EXPECT_EQ(message_of(guarded), "Accesso negato: il percorso ricade in una zona protetta (/etc)");
}

// A name that is not UTF-8 is listed (with U+FFFD) as one that cannot be
// opened, and opening it by the listed path says so, never "file not
// found"; every other entry opens by the path the listing gave.
TEST(ListPdfFiles, NamesThatAreNotUtf8AreListedAsNotOpenable) {
  TempDir dir;
  const std::string pdf = text_pdf(dir.file("fattura.pdf"), 1);
  write_bytes(dir.file("caf\xe8.pdf"), read_bytes(pdf));
  auto r = invoke("list_pdf_files", {{"dirPath", dir.path()}});
  ASSERT_TRUE(r.ok) << r.value;
  ASSERT_EQ(r.value.size(), 2u);
  for (const auto& e : r.value) {
    const bool garbled = e["name"] == "caf\xef\xbf\xbd.pdf";
    EXPECT_EQ(e["openable"], !garbled) << e;
    auto opened = invoke("open_pdf", {{"path", e["path"]}});
    EXPECT_EQ(opened.ok, !garbled) << e << " " << opened.value;
    if (garbled) EXPECT_EQ(message_of(opened), "Il nome del file non è leggibile: rinominalo per aprirlo");
  }
  // A missing name with U+FFFD that shows no such entry is still not found.
  auto missing = invoke("open_pdf", {{"path", dir.file("fattur\xef\xbf\xbd.pdf")}});
  EXPECT_EQ(missing.value.value("kind", ""), "file_not_found") << missing.value;
}

TEST(GetHomeDir, AnswersTheHomeFolder) {
  auto r = invoke("get_home_dir", json::object());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value, std::string(std::getenv("HOME")));
}
