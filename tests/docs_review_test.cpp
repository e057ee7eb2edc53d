// Documents and pages across commands: what a replaced file keeps, and how
// every command answers when no PDFium library can be loaded.
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/pdf_fixtures.h"

using namespace kavro_test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The modification time open_pdf reports, in milliseconds since the epoch.
int64_t modified_ms(const std::string& path) {
  // Zeroed at the start because the result of stat goes unchecked: a path that cannot be read
  // gives 0, not leftover stack bytes.
  struct stat st {};
  ::stat(path.c_str(), &st);
  // Seconds are widened before the multiplication, and the division drops what is below a
  // millisecond: 5 s and 1,999,999 ns give 5001.
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

// Returns 0 when stat fails, which matches neither mode the test below sets, so a missing file
// fails the comparison.
unsigned mode_of(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100640
  // becomes 0640.
  return st.st_mode & 07777;
}

}  // namespace

TEST(ReplacedFiles, KeepTheirPermissions) {
  TempDir dir;
  // Second input of merge_pdfs and source of copy_file; the other commands never touch it.
  text_pdf(dir.file("src.pdf"), 3);
  struct Case {
    const char* command;
    json args;  // "path" and "outputPath" are the file under test
  };
  const Case cases[] = {
      {"rotate_all_pages", {{"degrees", 90}}},
      {"rotate_page", {{"pageIndex", 0}, {"degrees", 90}}},
      {"delete_page", {{"pageIndex", 0}}},
      {"insert_blank_page", {{"afterIndex", 0}}},
      {"reorder_pages", {{"newOrder", {2, 1, 0}}}},
      {"extract_pages", {{"pages", {1}}}},
      {"compress_pdf", json::object()},
      {"merge_pdfs", json::object()},
      {"copy_file", json::object()},
  };
  // Two modes, because a command that gave its output one fixed mode could match at most one of
  // them.
  for (unsigned mode : {0600u, 0640u}) {
    for (const auto& c : cases) {
      std::string pdf = dir.file(std::string(c.command) + ".pdf");
      // Written anew each round: after the 0600 round delete_page has left fewer than three pages,
      // and the 0640 round needs them all again.
      text_pdf(pdf, 3);
      ASSERT_EQ(::chmod(pdf.c_str(), mode), 0);
      json args = c.args;
      args["outputPath"] = pdf;
      // Each command overwrites a file that already exists. For all but copy_file that file is
      // also an input, so it has to be read before it is replaced.
      if (std::string(c.command) == "merge_pdfs")
        args["paths"] = {pdf, dir.file("src.pdf")};
      else if (std::string(c.command) == "copy_file")
        args["path"] = dir.file("src.pdf");
      else
        args["path"] = pdf;
      auto r = invoke(c.command, args);
      // Stops here on failure, since a file left untouched would still have the right mode and
      // pass the next check.
      ASSERT_TRUE(r.ok) << c.command << r.value.dump();
      EXPECT_EQ(mode_of(pdf), mode) << c.command;
      EXPECT_TRUE(qpdf_check_clean(pdf)) << c.command;
    }
  }
  // A new file is not given the source's permissions.
  ASSERT_EQ(::chmod(dir.file("src.pdf").c_str(), 0600), 0);
  ASSERT_TRUE(invoke("copy_file", {{"path", dir.file("src.pdf")}, {"outputPath", dir.file("new.pdf")}}).ok);
  EXPECT_EQ(mode_of(dir.file("new.pdf")) & 0600, 0600u);
}

// kavro-invoke copied to a folder whose resources/ holds no library: the
// binding finds nothing to load, for the rest of that process.
TEST(WithoutPdfium, PathsFirstThenEachCommandsOwnAnswer) {
  TempDir dir;
  // create_directory makes one level at a time, so bin must come before bin/resources.
  fs::create_directory(dir.file("bin"));
  fs::create_directory(dir.file("bin/resources"));
  const std::string invoke_bin = dir.file("bin/kavro-invoke");
  // The copy takes the permission bits along, so it can be executed.
  fs::copy_file(std::string(KAVRO_BUILD_DIR) + "/kavro-invoke", invoke_bin);
  PdfShape shape;
  shape.pages = 3;
  shape.title = "Report";
  write_pdf(dir.file("doc.pdf"), shape);
  const std::string doc = dir.file("doc.pdf");
  const std::string out = dir.file("out.pdf");

  // Answers are compared as whole JSON values, so codes and messages must match exactly.
  // merge_pdfs reports the same cause under its own code and with a prefix.
  const json unavailable = {{"code", "pdfium_unavailable"}, {"kind", "pdf"}, {"message", "PDFium non disponibile"}};
  const json engine_load = {{"code", "pdf"}, {"kind", "pdf"}, {"message", "PDF load error: PDFium non disponibile"}};
  const json read_refused = {
      {"code", "pdf"}, {"kind", "pdf"}, {"message", "Accesso negato: il percorso ricade in una zona protetta (/etc)"}};
  const json write_refused = {
      {"code", "pdf"}, {"kind", "pdf"}, {"message", "Scrittura negata: il percorso ricade in una zona protetta (/etc)"}};
  struct Case {
    const char* command;
    json args;
    bool ok;
    json answer;
  };
  // No library can load here, so a refusal for /etc proves that paths are checked before loading.
  // In merge_pdfs the refusal wins although doc comes first in the list. An empty merge succeeds
  // and answers with the output path.
  const Case cases[] = {
      {"render_page", {{"path", doc}, {"pageIndex", 0}, {"options", {{"scale", 1}}}}, false, unavailable},
      {"render_page", {{"path", "/etc/x.pdf"}, {"pageIndex", 0}, {"options", {{"scale", 1}}}}, false, read_refused},
      {"get_page_dimensions", {{"path", doc}, {"pageIndex", 0}}, false, unavailable},
      {"export_page_image", {{"path", doc}, {"pageIndex", 0}, {"scale", 1}, {"outputPath", dir.file("p.png")}}, false,
       unavailable},
      {"export_page_image", {{"path", doc}, {"pageIndex", 0}, {"scale", 1}, {"outputPath", "/etc/p.png"}}, false,
       write_refused},
      {"get_bookmarks", {{"path", doc}}, false, unavailable},
      {"split_pdf", {{"path", doc}, {"outputDir", dir.path()}}, false, unavailable},
      {"split_pdf", {{"path", doc}, {"outputDir", "/etc"}}, false, write_refused},
      {"insert_blank_page", {{"path", doc}, {"afterIndex", 0}, {"outputPath", out}}, false, unavailable},
      {"extract_pages", {{"path", doc}, {"pages", {0}}, {"outputPath", out}}, false, unavailable},
      {"extract_pages", {{"path", doc}, {"pages", {0}}, {"outputPath", "/etc/x.pdf"}}, false, write_refused},
      {"merge_pdfs", {{"paths", {doc}}, {"outputPath", out}}, false, engine_load},
      {"merge_pdfs", {{"paths", {doc, "/etc/x.pdf"}}, {"outputPath", out}}, false, read_refused},
      {"merge_pdfs", {{"paths", json::array()}, {"outputPath", out}}, true, out},
      // The object-model readers need no PDFium.
      {"open_pdf", {{"path", doc}}, true,
       {{"page_count", 3}, {"title", nullptr}, {"author", nullptr}, {"subject", nullptr},
        {"file_size", fs::file_size(doc)}, {"modified", modified_ms(doc)}}},
  };
  for (const auto& c : cases) {
    auto r = run_command({invoke_bin, c.command, c.args.dump()});
    // Success exits with 0 and a refusal with 1; both print their JSON answer on stdout.
    ASSERT_EQ(r.exit_code, c.ok ? 0 : 1) << c.command << " " << r.out << r.err;
    EXPECT_EQ(json::parse(r.out), c.answer) << c.command << " " << c.args.dump();
  }
  // Must come before the edits below, which do create out. It also shows that the empty merge
  // wrote nothing.
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(dir.file("p.png")));
  EXPECT_FALSE(fs::exists(dir.file("doc_parte001.pdf")));

  // Page edits on the object model work all the same.
  auto rotated = run_command({invoke_bin, "rotate_all_pages", json({{"path", doc}, {"degrees", 90}, {"outputPath", out}}).dump()});
  EXPECT_EQ(rotated.exit_code, 0) << rotated.out;
  EXPECT_EQ(pdfinfo_rotations(out), (std::vector<int>{90, 90, 90}));
  // Reordering too: it keeps the document's own parts, so it moves pages
  // in the object model.
  auto reordered = run_command({invoke_bin, "reorder_pages", json({{"path", doc}, {"newOrder", {2, 0}}, {"outputPath", out}}).dump()});
  EXPECT_EQ(reordered.exit_code, 0) << reordered.out;
  // The order {2, 0} leaves out page 1, so three pages become two, replacing the rotated file in
  // out.
  EXPECT_EQ(pdfinfo_pages(out), 2);
  EXPECT_EQ(pdfinfo_field(out, "Title"), "Report");
}
