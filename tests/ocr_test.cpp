// OCR: the language rule, the OCR process's line protocol (through small
// stand-in programs), the real ocr-process on a scan made here (read back
// by pdftotext and search_pdf, rendered like the scan), and the Tesseract
// check with and without Tesseract on the search path.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "pdf_fixtures.h"
#include "src/pdf/ocr.h"
#include "text_fixtures.h"

using namespace kavro_desktop_lib::pdf::ocr;
using namespace kavro_test;
namespace cp = kavro_desktop_lib::child_process;

namespace {


// Sets $PATH for the test and puts the old value back.
struct PathOverride {
  std::string old;
  explicit PathOverride(const std::string& value) : old(std::getenv("PATH") ? std::getenv("PATH") : "") {
    ::setenv("PATH", value.c_str(), 1);
  }
  ~PathOverride() { ::setenv("PATH", old.c_str(), 1); }
};

// A scan of `pages` text pages: each rendered at 150 dpi and put back as an
// image-only PDF by img2pdf.
std::string scanned_pdf(const TempDir& dir, int pages) {
  const std::string src = text_pdf(dir.file("typed.pdf"), pages);
  auto r = run_command({"pdftoppm", "-r", "150", "-gray", "-png", src, dir.file("scan")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> cmd = {"img2pdf", "--output", dir.file("scan.pdf")};
  for (int p = 1; p <= pages; ++p) cmd.push_back(dir.file("scan-" + std::to_string(p) + ".png"));
  r = run_command(cmd);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return dir.file("scan.pdf");
}

}  // namespace

TEST(OcrLanguage, FormOfTheLanguageText) {
  for (const char* ok : {"eng", " ita ", "ita+eng", "chi_sim", "abcdefgh", "eng+deu+fra+spa+ita"})
    EXPECT_TRUE(validate_ocr_language(ok).ok()) << ok;
  EXPECT_EQ(validate_ocr_language("  deu\t").value(), "deu");
  for (const char* bad : {"en", "abcdefghi", "Eng", "eng1", "en-US", "+eng", "eng+", "eng++ita", "", "   ", "eng ita"}) {
    auto r = validate_ocr_language(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message(), std::string("Lingua OCR non valida: ") + bad);
  }
  std::string long_text;
  for (int i = 0; i < 16; ++i) long_text += i ? "+eng" : "eng";  // 63 characters: accepted
  EXPECT_TRUE(validate_ocr_language(long_text).ok());
  EXPECT_FALSE(validate_ocr_language(long_text + "+ab").ok());
}

TEST(OcrProtocol, LinesOfTheOcrProcess) {
  TempDir dir;
  struct Case {
    std::string body;
    bool ok;
    std::string answer;  // the error message, or "pages|path" of the result
    std::vector<std::string> events;  // "current/total status"
  };
  const std::string out = dir.file("out.pdf");
  const std::vector<Case> cases = {
      {"echo '{\"progress\":{\"current_page\":1,\"total_pages\":2,\"status\":\"uno\"}}'\n"
       "echo ''; echo '   '; echo 'free text'; echo '[1,2]'; echo '{broken'\n"
       "echo '{\"progress\":{\"current_page\":-1,\"total_pages\":2.5}}'\n"
       "echo '{\"progress\":7}'\n"
       "echo '{\"success\":true,\"pages_processed\":2,\"output_path\":\"/x/y.pdf\"}'",
       true, "2|/x/y.pdf", {"1/2 uno", "0/0 ", "0/0 ", "2/2 OCR completato!"}},
      {"echo '{\"progress\":{\"current_page\":1,\"total_pages\":1},\"error\":\"pagina illeggibile\"}'; sleep 5",
       false, "pagina illeggibile", {"1/1 "}},
      {"echo '{\"error\":42}'; echo '{\"success\":true}'", true, "0|" + out, {"0/0 OCR completato!"}},
      {"echo '{\"success\":true,\"pages_processed\":1}'; echo '{\"success\":true,\"pages_processed\":3}'; exit 1",
       true, "3|" + out, {"3/3 OCR completato!"}},
      {"echo '{\"success\":false}'", false, "OCR non ha prodotto risultati", {}},
      {"exit 4", false, "OCR fallito con errore sconosciuto", {}},
      {"echo '{\"success\":true}'; echo '{\"error\":\"dopo\"}'", false, "dopo", {}},
      {"head -c 3000000 /dev/zero >&2; echo '{\"success\":true,\"pages_processed\":1e3}'", true, "0|" + out,
       {"0/0 OCR completato!"}},
  };
  ensure_pdfium_search_dirs();
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const std::string prog = write_script(dir.file("fake" + std::to_string(i)), c.body);
    RecordingApp app;
    cp::Options options;
    options.time_limit = std::chrono::seconds(60);
    auto r = run_ocr_process(prog, dir.file("in.pdf"), out, "eng", app, options);
    ASSERT_EQ(r.ok(), c.ok) << i << ": " << (r.ok() ? r->to_json().dump() : r.error().message());
    if (r.ok()) EXPECT_EQ(std::to_string(r->pages_processed) + "|" + r->output_path, c.answer) << i;
    else EXPECT_EQ(r.error().message(), c.answer) << i;
    std::vector<std::string> events;
    for (const auto& [name, p] : app.events) {
      EXPECT_EQ(name, "ocr-progress");
      events.push_back(std::to_string(p["current_page"].get<uint64_t>()) + "/" +
                       std::to_string(p["total_pages"].get<uint64_t>()) + " " + p["status"].get<std::string>());
    }
    EXPECT_EQ(events, c.events) << i;
  }
  // The command line the OCR process gets.
  const std::string echo = write_script(dir.file("args"), "printf '{\"success\":true,\"output_path\":\"%s|%s|%s|%s|%s|%s\"}\\n' \"$@\"");
  RecordingApp app;
  auto r = run_ocr_process(echo, "/in put.pdf", "/out.pdf", "ita+eng", app, cp::Options{});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->output_path, "/in put.pdf|/out.pdf|--lang|ita+eng|--dpi|150");
}

TEST(OcrProtocol, AHangingOcrProcessIsEndedAndReaped) {
  TempDir dir;
  const std::string prog = write_script(dir.file("hang"), "echo $$ > " + dir.file("pid") + "\nexec sleep 60");
  RecordingApp app;
  cp::Options options;
  options.idle_limit = std::chrono::milliseconds(300);
  auto r = run_ocr_process(prog, "/a.pdf", "/b.pdf", "eng", app, options);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("tempo limite"), std::string::npos);
  pid_t pid = std::stoi(read_bytes(dir.file("pid")));
  EXPECT_NE(::kill(pid, 0), 0) << "the child is gone, not a zombie";
}

TEST(HelperLookup, NeverTheWorkingFolderOnlyRegularExecutables) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("bin/tool"));  // a folder of that name
  std::filesystem::create_directories(dir.file("bin2"));
  write_bytes(dir.file("bin2/tool"), "#!/bin/sh\n");  // not executable
  write_script(dir.file("tool"), "true");                     // in the working folder below
  EXPECT_FALSE(cp::first_executable({dir.file("bin/tool"), dir.file("bin2/tool")}));
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  {
    PathOverride path(":.:bin:" + dir.file("bin") + ":" + dir.file("bin2"));
    EXPECT_FALSE(cp::search_path("tool"));
  }
  {
    PathOverride path(dir.file("bin") + ":" + dir.path());
    EXPECT_EQ(cp::search_path("tool"), dir.file("tool"));
  }
  std::filesystem::current_path(cwd);
}

TEST(OcrPdf, ScannedPagesBecomeSearchableAndLookTheSame) {
  TempDir dir;
  const std::string scan = scanned_pdf(dir, 2);
  ASSERT_EQ(words_of(pdftotext(scan)).size(), 0u) << "the scan has no text";
  const std::string out = dir.file("searchable.pdf");
  auto a = invoke("ocr_pdf", {{"path", scan}, {"outputPath", out}, {"language", "eng"}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["pages_processed"], 2);
  EXPECT_EQ(a.value["output_path"], out);
  std::string report;
  EXPECT_TRUE(qpdf_check_clean(out, &report)) << report;
  for (int p = 1; p <= 2; ++p) {
    std::string text = pdftotext(out, p);
    EXPECT_NE(text.find("Kavro page " + std::to_string(p)), std::string::npos) << text;
    EXPECT_NE(text.find("alpha beta gamma"), std::string::npos) << text;
    auto before = pdftoppm_page(scan, p - 1, 50), after = pdftoppm_page(out, p - 1, 50);
    ASSERT_TRUE(before && after);
    EXPECT_LT(pixel_difference(*before, *after, 10), 0.001) << "the text layer is invisible";
  }
  auto found = invoke("search_pdf", {{"path", out}, {"query", "gamma"}, {"mode", ""}});
  ASSERT_TRUE(found.ok) << found.value.dump();
  ASSERT_EQ(found.value.size(), 2u);
  EXPECT_EQ(found.value[1]["page_index"], 1);

  // In place: the scan itself becomes searchable.
  auto in_place = invoke("ocr_pdf", {{"path", scan}, {"outputPath", scan}, {"language", " eng "}});
  ASSERT_TRUE(in_place.ok) << in_place.value.dump();
  EXPECT_NE(pdftotext(scan, 1).find("alpha"), std::string::npos);
}

TEST(OcrPdf, FailuresLeaveInputAndOutputAsTheyWere) {
  TempDir dir;
  const std::string pdf = text_pdf(dir.file("doc.pdf"), 1), original = read_bytes(pdf);
  write_bytes(dir.file("not.pdf"), "no PDF here");
  write_bytes(dir.file("keep.pdf"), "earlier output");
  encrypt_pdf(pdf, dir.file("locked.pdf"));
  struct Case {
    std::string path, language, message_part;
  };
  for (const auto& c : std::vector<Case>{{dir.file("not.pdf"), "eng", "PDF"},
                                         {dir.file("locked.pdf"), "eng", "PDF"},
                                         {pdf, "xyz", "Lingua OCR non disponibile: xyz"},
                                         {pdf, "EN", "Lingua OCR non valida: EN"},
                                         {"/etc/hostname", "eng", "Accesso negato"}}) {
    auto a = invoke("ocr_pdf", {{"path", c.path}, {"outputPath", dir.file("keep.pdf")}, {"language", c.language}});
    ASSERT_FALSE(a.ok) << c.path;
    EXPECT_NE(message_of(a).find(c.message_part), std::string::npos) << message_of(a);
    EXPECT_EQ(read_bytes(dir.file("keep.pdf")), "earlier output");
    EXPECT_EQ(read_bytes(pdf), original);
  }
  auto a = invoke("ocr_pdf", {{"path", dir.file("not.pdf")}, {"outputPath", dir.file("not.pdf")}, {"language", "eng"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(read_bytes(dir.file("not.pdf")), "no PDF here");
  // An output that cannot be written: the reason, and no file left behind.
  std::filesystem::create_directory(dir.file("a_folder"));
  auto unwritable = invoke("ocr_pdf", {{"path", pdf}, {"outputPath", dir.file("a_folder")}, {"language", "eng"}});
  EXPECT_EQ(message_of(unwritable), "Salvataggio PDF fallito: Is a directory (os error 21)");
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("a_folder")));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 5);
}

TEST(OcrCheckTesseract, WithAndWithoutTesseractOnThePath) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("empty"));
  const std::string invoke_bin = std::string(KAVRO_BUILD_DIR) + "/kavro-invoke";
  auto with = run_command({"/usr/bin/env", "PATH=/usr/bin:/bin", invoke_bin, "ocr_check_tesseract", "{}"});
  EXPECT_EQ(with.exit_code, 0) << with.out;
  EXPECT_EQ(with.out.rfind("\"tesseract 5.", 0), 0u) << with.out;
  auto without = run_command({"/usr/bin/env", "PATH=" + dir.file("empty"), invoke_bin, "ocr_check_tesseract", "{}"});
  EXPECT_EQ(without.exit_code, 1);
  EXPECT_NE(without.out.find("Tesseract OCR non trovato"), std::string::npos) << without.out;
  EXPECT_NE(without.out.find(kTesseractDownloadUrl), std::string::npos);
}

TEST(OcrCheckTesseract, FirstLineOfWhatTheVersionPrints) {
  TempDir dir;
  struct Case {
    std::string body, answer;
    bool tessdata = false;
  };
  const std::vector<Case> cases = {
      {"echo 'tesseract 9.9.9'; echo ' leptonica'; echo noise >&2", "tesseract 9.9.9"},
      {"echo '   '; printf 'tesseract on stderr\\r\\nmore\\n' >&2", "tesseract on stderr"},
      {"true", "Tesseract installato"},
      {"printf '  spaced  \\r\\nnext'", "  spaced  "},
      {"echo v1; exit 3", "v1"},
      {"echo \"prefix=$TESSDATA_PREFIX\"", "prefix=DIR", true},
      {"echo \"prefix=$TESSDATA_PREFIX\"", "prefix="},
  };
  ::unsetenv("TESSDATA_PREFIX");
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string folder = dir.file("t" + std::to_string(i));
    std::filesystem::create_directories(folder);
    if (cases[i].tessdata) std::filesystem::create_directories(folder + "/tessdata");
    write_script(folder + "/tesseract", cases[i].body);
    PathOverride path(folder);
    auto r = ocr_check_tesseract();
    ASSERT_TRUE(r.ok()) << i << ": " << r.error().message();
    std::string expected = cases[i].answer;
    if (auto at = expected.find("DIR"); at != std::string::npos) expected.replace(at, 3, folder);
    EXPECT_EQ(r.value(), expected) << i;
  }
  EXPECT_EQ(first_line(""), std::nullopt);
  EXPECT_EQ(first_line("a\r\nb"), "a");
  EXPECT_EQ(first_line("only"), "only");
}
