// OCR: the language rule, the OCR process's line protocol (through small
// stand-in programs), the real ocr-process on a scan made here (read back
// by pdftotext and search_pdf, rendered like the scan), and the Tesseract
// check with and without Tesseract on the search path.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "engine/address_sanitizer.h"
#include "pdf_fixtures.h"
#include "sign_fixtures.h"
#include "src/pdf/convert/docx.h"
#include "src/pdf/ocr/ocr.h"
#include "src/pdf/ocr/ocr_text_layer.h"
#include "src/pdf/signing/sign.h"
#include "src/util/helper_program.h"
#include "text_fixtures.h"

using namespace kavro_desktop_lib::pdf::ocr;
using namespace kavro_test;
namespace cp = kavro_desktop_lib::child_process;

namespace {


// Sets $PATH for the test and puts the old value back.
struct PathOverride {
  std::string old;
  // The old value is copied into a std::string before the body runs, because setenv may invalidate
  // the pointer that getenv returned. A PATH that was unset is remembered as an empty string.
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
  // pdftoppm pads the page number to the width of the document's last page number, so the names
  // end in -1.png, -2.png and so on only up to nine pages. With ten or more it writes -01.png and
  // this list would name files that don't exist.
  for (int p = 1; p <= pages; ++p) cmd.push_back(dir.file("scan-" + std::to_string(p) + ".png"));
  r = run_command(cmd);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return dir.file("scan.pdf");
}

// The share of `theirs` that `ours` holds in the same order (longest common
// subsequence of the words over the length of theirs).
double in_order_share(const std::vector<std::string>& ours, const std::vector<std::string>& theirs) {
  // No words to find counts as all found, which also keeps the division below away from zero.
  if (theirs.empty()) return 1.0;
  std::vector<size_t> prev(theirs.size() + 1, 0), cur(theirs.size() + 1, 0);
  for (const auto& w : ours) {
    // Row by row table of the longest common subsequence: cur[j] is the best match between the
    // words of ours read so far and the first j words of theirs. With ours "a x c" and theirs "a b
    // c d" the last cell is 2, so the share is 2/4 = 0.5. Extra words in ours cost nothing;
    // missing or displaced ones lower the share.
    for (size_t j = 1; j <= theirs.size(); ++j) cur[j] = w == theirs[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], cur[j - 1]);
    // After the swap prev holds the finished row, which is why the result is read from prev. The
    // old row in cur needs no clearing: cells 1 and up are overwritten next time, and cell 0 stays
    // 0.
    std::swap(prev, cur);
  }
  return double(prev[theirs.size()]) / double(theirs.size());
}

// A 150 dpi scan of a typeset article (groff), as image-only pages.
std::string scanned_article(const TempDir& dir, std::string* typed = nullptr) {
  const std::string src = groff_pdf(dir.file("article.pdf"));
  if (typed) *typed = src;
  auto r = run_command({"pdftoppm", "-r", "150", "-gray", "-png", src, dir.file("article-scan")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Only the first page's picture goes into the scan, so callers compare against page 1 of the
  // typed file.
  r = run_command({"img2pdf", "--output", dir.file("article-scan.pdf"), dir.file("article-scan-1.png")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return dir.file("article-scan.pdf");
}

// A typeset page in two columns under a title (groff -ms .2C, hyphenation
// off so that typed and recognised words compare), scanned at 200 dpi as an
// image-only page.
std::string scanned_two_columns(const TempDir& dir, std::string* typed) {
  static const char* const vocabulary[] = {
      "orchard", "apple",  "trees",   "harvest", "river",    "field",  "north",   "south",   "winter",  "summer",
      "farmers", "planted", "measured", "rain",  "soil",     "every",  "year",    "branches", "roots",  "valley",
      "village", "market", "fruit",   "pears",   "cherries", "weather", "season", "record",  "careful", "workers",
      "morning", "evening", "water",  "stone",   "garden",   "autumn", "spring",  "growth",  "hundred", "families"};
  // A fixed seed gives the same text on every run, so the word counts that the two-column test
  // relies on don't drift.
  unsigned seed = 11;
  auto word = [&] {
    // A linear congruential step that wraps modulo 2^32. The word is picked from the upper bits
    // because the low bits of such a generator repeat after a few steps. From seed 11 the first
    // value is 3548745448; shifted right by 16 that is 54149, and modulo the 40 words it is 29,
    // "workers".
    seed = seed * 1103515245u + 12345u;
    return std::string(vocabulary[(seed >> 16) % std::size(vocabulary)]);
  };
  std::string ms = ".nr HY 0\n.nh\n.TL\nNotes on the Orchard Survey\n.2C\n";
  // Twelve paragraphs of four sentences, each 8 to 12 words long depending on (p + k) % 5. That
  // makes 480 words under the title, enough to fill the first column and run on into the second
  // while staying on one page.
  for (int p = 0; p < 12; ++p) {
    ms += ".PP\n";
    for (int k = 0; k < 4; ++k) {
      std::string sentence = word();
      sentence[0] = char(std::toupper(sentence[0]));
      for (int n = 1; n < 8 + (p + k) % 5; ++n) sentence += " " + word();
      ms += sentence + ".\n";
    }
  }
  *typed = groff_ms_pdf(dir.file("columns.pdf"), ms);
  // With -singlefile pdftoppm converts just the first page and adds no page number to the name, so
  // the picture's name below is fixed. The typed text therefore has to fit one page, which the
  // caller asserts.
  auto r = run_command({"pdftoppm", "-r", "200", "-gray", "-png", "-singlefile", *typed, dir.file("columns-scan")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  r = run_command({"img2pdf", "--output", dir.file("columns-scan.pdf"), dir.file("columns-scan.png")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return dir.file("columns-scan.pdf");
}

// The lines of page 1 as pdftotext -bbox-layout groups them: each word's
// box (y down from the page's top) and text.
struct BoxWord {
  double x_min, y_min, x_max, y_max;
  std::string text;
};
std::vector<std::vector<BoxWord>> bbox_lines(const std::string& pdf) {
  const std::string xml = run_command({"pdftotext", "-q", "-bbox-layout", "-f", "1", "-l", "1", pdf, "-"}).out;
  // The numbers are taken as pdftotext prints them, and the text stays as it stands in the XML:
  // entities such as &amp; are not decoded, so compare only words without such characters.
  static const std::regex word(
      R"re(<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">([^<]*)</word>)re");
  std::vector<std::vector<BoxWord>> lines;
  // Each round finds the next opening tag from the end of the previous line. A line without its
  // closing tag ends the scan, and the lines collected so far are returned.
  for (size_t at = 0; (at = xml.find("<line ", at)) != std::string::npos;) {
    const size_t end = xml.find("</line>", at);
    if (end == std::string::npos) break;
    std::vector<BoxWord> words;
    const std::string body = xml.substr(at, end - at);
    for (std::sregex_iterator m(body.begin(), body.end(), word), none; m != none; ++m)
      words.push_back({std::stod((*m)[1]), std::stod((*m)[2]), std::stod((*m)[3]), std::stod((*m)[4]), (*m)[5]});
    lines.push_back(std::move(words));
    at = end;
  }
  return lines;
}

// Counts occurrences of part in the whole pdffonts table, so the result equals a number of rows
// only when part can occur once in a row. The column spacing inside part has to match the tool's
// output exactly. An empty part would never advance the search.
size_t pdffonts_rows_with(const std::string& pdf, const std::string& part) {
  std::string out = run_command({"pdffonts", pdf}).out;
  size_t n = 0;
  for (size_t at = 0; (at = out.find(part, at)) != std::string::npos; at += part.size()) ++n;
  return n;
}

}  // namespace

// Pins the accepted form: codes of three to eight characters, lower case letters or underscore,
// joined by single plus signs, with blanks around the whole text trimmed off. Eight letters pass
// and nine fail; capitals, digits, hyphens, inner blanks and a leading, trailing or doubled plus
// fail too.
TEST(OcrLanguage, FormOfTheLanguageText) {
  for (const char* ok : {"eng", " ita ", "ita+eng", "chi_sim", "abcdefgh", "eng+deu+fra+spa+ita"})
    EXPECT_TRUE(validate_ocr_language(ok).ok()) << ok;
  EXPECT_EQ(validate_ocr_language("  deu\t").value(), "deu");
  for (const char* bad : {"en", "abcdefghi", "Eng", "eng1", "en-US", "+eng", "eng+", "eng++ita", "", "   ", "eng ita"}) {
    auto r = validate_ocr_language(bad);
    ASSERT_FALSE(r.ok()) << bad;
    // The message quotes the text as it was given, before trimming, so three blanks come back as
    // three blanks.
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
  // What the cases establish: lines that are no JSON object are skipped; a negative, fractional or
  // missing number counts as 0, so 1e3 is 0 pages as well; an error that is not a string is
  // ignored; the last success wins, even with exit code 1; an error after a success wins over it;
  // a missing output_path falls back to the requested one. Success adds a closing "OCR
  // completato!" event, failure adds none. The three megabytes on stderr would block the script if
  // nobody drained that pipe.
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
    // This has to stop the test on a mismatch, since the lines below read either the value or the
    // error, and only one of them exists.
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
  // exec replaces the shell with sleep under the same process id, so the id in the file is that of
  // the process that hangs. It prints nothing, so the idle limit of 300 ms below is what ends it.
  const std::string prog = write_script(dir.file("hang"), "echo $$ > " + dir.file("pid") + "\nexec sleep 60");
  RecordingApp app;
  cp::Options options;
  options.idle_limit = std::chrono::milliseconds(300);
  auto r = run_ocr_process(prog, "/a.pdf", "/b.pdf", "eng", app, options);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("tempo limite"), std::string::npos);
  pid_t pid = std::stoi(read_bytes(dir.file("pid")));
  // Signal 0 only asks whether the process exists. A zombie still answers 0, so a failing call
  // shows that the child was ended and also waited for.
  EXPECT_NE(::kill(pid, 0), 0) << "the child is gone, not a zombie";
}

TEST(HelperLookup, NeverTheWorkingFolderOnlyRegularExecutables) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("bin/tool"));  // a folder of that name
  std::filesystem::create_directories(dir.file("bin2"));
  write_bytes(dir.file("bin2/tool"), "#!/bin/sh\n");  // not executable
  write_script(dir.file("tool"), "true");                     // in the working folder below
  // Both candidates exist under the wanted name, but one is a folder and the other has no execute
  // permission, so neither may be returned.
  EXPECT_FALSE(cp::first_executable({dir.file("bin/tool"), dir.file("bin2/tool")}));
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  {
    // The working folder holds a runnable "tool", and this PATH names that folder twice: by its
    // empty first entry and by ".". The relative "bin" and the two absolute folders hold only the
    // unusable ones. Any hit would mean that a relative or empty entry was followed.
    PathOverride path(":.:bin:" + dir.file("bin") + ":" + dir.file("bin2"));
    EXPECT_FALSE(cp::search_path("tool"));
  }
  {
    // The same folder given by its absolute path is accepted, and the search goes on past the
    // folder called "tool" in the entry before it.
    PathOverride path(dir.file("bin") + ":" + dir.path());
    EXPECT_EQ(cp::search_path("tool"), dir.file("tool"));
  }
  // The working folder belongs to the whole process, so later tests would inherit this one. The
  // checks above are EXPECT_ and don't return early, so this line is reached even when they fail.
  std::filesystem::current_path(cwd);
}

TEST(OcrPdf, ScannedPagesBecomeSearchableAndLookTheSame) {
  TempDir dir;
  const std::string scan = scanned_pdf(dir, 2);
  // Without this check, text found in the output later could have come from the input instead of
  // the recognition.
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
    // The text functions count pages from 1, the rendering helper from 0, hence p - 1. Comparing
    // the pictures before and after shows that the added text leaves no visible mark.
    auto before = pdftoppm_page(scan, p - 1, 50), after = pdftoppm_page(out, p - 1, 50);
    ASSERT_TRUE(before && after);
    EXPECT_LT(pixel_difference(*before, *after, 10), 0.001) << "the text layer is invisible";
  }
  auto found = invoke("search_pdf", {{"path", out}, {"query", "gamma"}, {"mode", ""}});
  ASSERT_TRUE(found.ok) << found.value.dump();
  ASSERT_EQ(found.value.size(), 2u);
  // Each page holds the word once, so the second hit is on the second page, whose zero-based index
  // is 1.
  EXPECT_EQ(found.value[1]["page_index"], 1);

  // In place: the scan itself becomes searchable.
  auto in_place = invoke("ocr_pdf", {{"path", scan}, {"outputPath", scan}, {"language", " eng "}});
  // Input and output are the same file here, and the blanks around the language must not matter.
  ASSERT_TRUE(in_place.ok) << in_place.value.dump();
  EXPECT_NE(pdftotext(scan, 1).find("alpha"), std::string::npos);
}

TEST(OcrPdf, FailuresLeaveInputAndOutputAsTheyWere) {
  TempDir dir;
  const std::string pdf = text_pdf(dir.file("doc.pdf"), 1), original = read_bytes(pdf);
  write_bytes(dir.file("not.pdf"), "no PDF here");
  // The output exists beforehand with known content, so a failed run that truncated or replaced it
  // would show.
  write_bytes(dir.file("keep.pdf"), "earlier output");
  encrypt_pdf(pdf, dir.file("locked.pdf"));
  struct Case {
    std::string path, language, message_part;
  };
  // In order: a file that is no PDF, a locked PDF, a well-formed language that isn't installed, a
  // malformed language, and a path that access control refuses. The last four words of the message
  // are not compared in full where only "PDF" is expected.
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
  // With input and output the same path, a failure must still leave the original bytes in place.
  auto a = invoke("ocr_pdf", {{"path", dir.file("not.pdf")}, {"outputPath", dir.file("not.pdf")}, {"language", "eng"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(read_bytes(dir.file("not.pdf")), "no PDF here");
  // An output that is a folder is refused before any page is read.
  std::filesystem::create_directory(dir.file("a_folder"));
  auto unwritable = invoke("ocr_pdf", {{"path", pdf}, {"outputPath", dir.file("a_folder")}, {"language", "eng"}});
  EXPECT_EQ(message_of(unwritable), "Path non valido: è una cartella, non un file");
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("a_folder")));
  // The five entries are doc.pdf, not.pdf, keep.pdf, locked.pdf and a_folder. A temporary file
  // left behind by a failed run would make it six.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 5);
}

TEST(OcrCheckTesseract, WithAndWithoutTesseractOnThePath) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("empty"));
  const std::string invoke_bin = std::string(KAVRO_BUILD_DIR) + "/kavro-invoke";
  // The command runs in a process of its own through env, so the changed PATH reaches only that
  // process and not this one.
  auto with = run_command({"/usr/bin/env", "PATH=/usr/bin:/bin", invoke_bin, "ocr_check_tesseract", "{}"});
  EXPECT_EQ(with.exit_code, 0) << with.out;
  // rfind with start position 0 matches only at the beginning, so this is a "starts with" test.
  // The answer is printed as a JSON string, hence the leading quote.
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
  // The first line that isn't blank is taken from stdout, then from stderr, and a fixed text
  // stands in when both are empty. A trailing carriage return goes but blanks around the text
  // stay, and a non-zero exit code doesn't matter. DIR stands for the case's own folder.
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
    // A tessdata folder beside the program is what makes the check set TESSDATA_PREFIX, to the
    // program's folder rather than to tessdata itself. The variable is cleared before the loop, so
    // the last case sees it empty.
    if (cases[i].tessdata) std::filesystem::create_directories(folder + "/tessdata");
    write_script(folder + "/tesseract", cases[i].body);
    // PATH holds this one folder, so the bodies use only shell built-ins such as echo and printf.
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

TEST(OcrPdf, LinesReadBackAsTypedAndPhrasesAreFound) {
  TempDir dir;
  std::string typed;
  const std::string scan = scanned_article(dir, &typed), out = dir.file("article-ocr.pdf");
  auto a = invoke("ocr_pdf", {{"path", scan}, {"outputPath", out}, {"language", "eng"}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  const std::string text = pdftotext_raw(out, 1);
  // One word in ten may be misread or out of place. Comparing in order rather than as a set also
  // catches lines that come back shuffled.
  EXPECT_GE(in_order_share(words_of(text), words_of(pdftotext_raw(typed, 1))), 0.9) << text;
  // One line of the page, one line of the layer: a phrase of it is found.
  EXPECT_NE(text.find("The society met twelve times during the year."), std::string::npos) << text;
  auto found = invoke("search_pdf", {{"path", out}, {"query", "met twelve times during"}, {"mode", ""}});
  ASSERT_TRUE(found.ok) << found.value.dump();
  // The phrase stands once in the article, so exactly one hit shows that the words of the line
  // stay together and that no second text layer was written.
  EXPECT_EQ(found.value.size(), 1u) << found.value.dump();
  // The layer's font: Type 0 over a CIDFontType2, Identity-H, with /ToUnicode, embedded.
  EXPECT_EQ(pdffonts_rows_with(out, "CID TrueType      Identity-H       yes no  yes"), 1u) << run_command({"pdffonts", out}).out;
  std::string report;
  EXPECT_TRUE(qpdf_check_clean(out, &report)) << report;
}

// A 150 dpi scan placed at half its size (img2pdf at 300 dpi), as a
// scanner's 300 dpi page shrunk to fit: the page is read at its picture's
// own resolution, so pdftotext reads its words as typed.
TEST(OcrPdf, AScanDrawnSmallerThanItsPixelsIsReadAtItsOwnResolution) {
  TempDir dir;
  const std::string typed = groff_ms_pdf(
      dir.file("typed.pdf"),
      ".nr PS 10\n.nr VS 12\n.nh\n.LP\nThe cooperative met twelve times during the year, and the treasurer reported "
      "a modest surplus that will fund new crates, the repair of the cellar roof and a small reserve for the "
      "winter months.\n.PP\nMembers asked for a shorter report next time, with the figures of every quarter in "
      "one table and the notes of the treasurer beside them, so that the meeting can move on sooner.\n");
  ASSERT_EQ(run_command({"pdftoppm", "-r", "150", "-gray", "-png", "-singlefile", typed, dir.file("scan")}).exit_code, 0);
  const std::string scan = dir.file("half.pdf"), out = dir.file("half-ocr.pdf");
  // The same pixels at 300 dpi give a page half as wide and half as high. Ten point type is about
  // 21 pixels tall in the picture (10 * 150 / 72); rendering this page at 150 dpi would leave
  // about 10, too few to read well.
  ASSERT_EQ(run_command({"img2pdf", "--imgsize", "300dpi", "--output", scan, dir.file("scan.png")}).exit_code, 0);
  auto a = invoke("ocr_pdf", {{"path", scan}, {"outputPath", out}, {"language", "eng"}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  const std::string text = pdftotext_raw(out, 1);
  EXPECT_GE(in_order_share(words_of(text), words_of(pdftotext_raw(typed, 1))), 0.97) << text;
}

// Readers that order text by its geometry (poppler's pdftotext) read a
// two-column scan column by column, and each line they find sits on one
// baseline.
TEST(OcrPdf, TwoColumnScanReadsColumnByColumnOnLevelBaselines) {
  TempDir dir;
  std::string typed;
  const std::string scan = scanned_two_columns(dir, &typed), out = dir.file("columns-ocr.pdf");
  ASSERT_EQ(pdfinfo_pages(typed), 1) << "the text fits one page";
  const auto source = words_of(pdftotext_raw(typed, 1));
  // Crops the right half of a 612 by 792 point page. pdftotext works at 72 dpi by default, so the
  // crop's pixels equal points, and x from 310 to 612 starts just past the middle.
  const auto second_column = words_of(
      run_command({"pdftotext", "-q", "-f", "1", "-l", "1", "-x", "310", "-y", "0", "-W", "302", "-H", "792", typed, "-"}).out);
  ASSERT_GT(second_column.size(), 100u) << "the text flows on into the second column";
  // The first column must hold more than 250 words as well. Only with plenty of text on both sides
  // does reading straight across the columns break the order enough to pull the share below 0.95.
  ASSERT_GT(source.size(), second_column.size() + 250);
  auto a = invoke("ocr_pdf", {{"path", scan}, {"outputPath", out}, {"language", "eng"}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  const std::string text = pdftotext_raw(out, 1);
  EXPECT_GE(in_order_share(words_of(text), source), 0.95) << text;
  // In the order of the content too (pdftotext -raw).
  const std::string raw = run_command({"pdftotext", "-q", "-raw", out, "-"}).out;
  EXPECT_GE(in_order_share(words_of(raw), source), 0.95) << raw;

  const auto lines = bbox_lines(out);
  ASSERT_GT(lines.size(), 80u);
  size_t sloped = 0;
  for (const auto& line : lines) {
    // Starting values lie beyond any coordinate, so the first word replaces them. bottom and top
    // are the smallest and largest lower edge of the words; low and high span the full height of
    // the line.
    double bottom = 1e9, top = -1e9, low = 1e9, high = -1e9;
    for (const auto& w : line) {
      bottom = std::min(bottom, w.y_max), top = std::max(top, w.y_max);
      low = std::min(low, w.y_min), high = std::max(high, w.y_max);
    }
    if (line.size() > 1 && top - bottom > 0.05 * (high - low)) ++sloped;
  }
  EXPECT_EQ(sloped, 0u) << "lines whose words stand at different heights";
}

// A line fitted with a point of slope over its length is written level; a
// line of a skewed scan keeps its slope. Either way each word covers its
// own box, as pdftotext measures it.
TEST(OcrTextLayer, LevelWhereTheLineIsStraightSlopedWhereItIsSkewed) {
  TempDir dir;
  using kavro_desktop_lib::pdf::ocr_layer::Line;
  struct Case {
    double rise;  // of the baseline over the line's 300 points
    bool level;
  };
  // A rise of 1.2 over 300 points is about 0.2 degrees, the noise of fitting a line, while 15.7 is
  // about 3 degrees, a real skew. Both signs are tried so that neither direction is treated
  // differently.
  for (const Case& c : std::vector<Case>{{0, true}, {1.2, true}, {-1.2, true}, {15.7, false}, {-15.7, false}}) {
    const std::string path = dir.file("layer.pdf");
    PdfShape blank;
    blank.page_text = false;
    write_pdf(path, blank);
    std::string bytes = read_bytes(path);
    QPDF pdf;
    // QPDF reads from this buffer without copying it, so bytes must outlive pdf. Working from
    // memory also lets the writer below replace the file at the same path.
    pdf.processMemoryFile(path.c_str(), bytes.data(), bytes.size());
    kavro_desktop_lib::pdf::ocr_layer::GlyphlessFont font(pdf, "");
    // The words carry text, left and right edge. Then come the line's box (left, bottom, right,
    // top) and its baseline from (72, 400) to (372, 400 + rise). The top follows a positive rise
    // so that the box still holds the raised end.
    Line line{{{"first", 72, 120}, {"second", 200, 262}, {"third", 330, 372}}, 72, 397, 372, 409 + std::max(c.rise, 0.0),
              72, 400, 372, 400 + c.rise};
    line.size = 12;
    auto page = QPDFPageDocumentHelper(pdf).getAllPages().at(0).getObjectHandle();
    kavro_desktop_lib::pdf::ocr_layer::add_text_layer(pdf, page, {line}, font);
    // The font is finished after the text layer has been added and before the file is written; the
    // next test keeps the same order.
    font.finish();
    QPDFWriter w(pdf, path.c_str());
    w.write();
    std::vector<BoxWord> words;
    // pdftotext may split a skewed line into several, so the words are gathered from all lines
    // before they are counted.
    for (const auto& l : bbox_lines(path)) words.insert(words.end(), l.begin(), l.end());
    ASSERT_EQ(words.size(), 3u) << c.rise;
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(words[i].text, line.words[i].text);
      EXPECT_NEAR(words[i].x_min, line.words[i].left, 0.5) << c.rise << " " << words[i].text;
      EXPECT_NEAR(words[i].x_max, line.words[i].right, 0.5) << c.rise << " " << words[i].text;
    }
    // pdftotext measures y down from the top of the 792-point page.
    const double first = 792 - words[0].y_max, last = 792 - words[2].y_max;
    if (c.level) {
      EXPECT_NEAR(first, last, 0.01) << c.rise;
      // The level baseline runs at the mean height, and the word box reaches a fifth of the 12
      // point size below it. For a rise of 1.2 that is 400 + 0.6 - 2.4 = 398.2.
      EXPECT_NEAR(first, 400 + c.rise / 2 - 12 * 0.2, 0.2) << "the baseline through the line's middle";
    } else {
      // The first and third word start 330 - 72 = 258 points apart, so they take 258/300 of the
      // rise: 13.5 points for 15.7.
      EXPECT_NEAR(last - first, c.rise * (330 - 72) / 300, 1.0) << "the words follow the skewed baseline";
    }
  }
}

TEST(OcrTextLayer, AnyUnicodeTextSearchesAndCopiesAsItself) {
  TempDir dir;
  const std::string font_file = "/usr/share/tesseract-ocr/5/tessdata/pdf.ttf";
  // With Tesseract's glyph-less font embedded, and without a font program.
  for (bool embedded : {true, false}) {
    const std::string path = dir.file(embedded ? "embedded.pdf" : "bare.pdf");
    write_pdf(path);
    std::string bytes = read_bytes(path);
    QPDF pdf;
    pdf.processMemoryFile(path.c_str(), bytes.data(), bytes.size());
    kavro_desktop_lib::pdf::ocr_layer::GlyphlessFont font(pdf, embedded ? read_bytes(font_file) : std::string());
    using kavro_desktop_lib::pdf::ocr_layer::Line;
    // Accented Latin, Greek and Chinese, then a character outside the 16-bit range, which needs a
    // surrogate pair in the font's Unicode map. The euro sign and the 5 are separate literals
    // because a hex escape would otherwise take in the digit.
    std::vector<Line> lines = {
        Line{{{"Citt\xc3\xa0", 72, 120}, {"\xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1", 130, 200}, {"\xe6\xbc\xa2\xe5\xad\x97", 210, 240}},
             72, 400, 240, 414, 72, 403, 240, 403},
        Line{{{"\xf0\x9d\x94\xb8lpha", 72, 130}, {"\xe2\x82\xac" "5", 140, 160}}, 72, 370, 160, 384, 72, 373, 160, 373},
    };
    auto page = QPDFPageDocumentHelper(pdf).getAllPages().at(0).getObjectHandle();
    kavro_desktop_lib::pdf::ocr_layer::add_text_layer(pdf, page, lines, font);
    font.finish();
    QPDFWriter w(pdf, path.c_str());
    w.write();
    const std::string text = pdftotext_raw(path, 1);
    // The words were added separately, so the blanks between them show that the gaps between their
    // boxes are wide enough to be read as spaces.
    EXPECT_NE(text.find("Citt\xc3\xa0 \xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1 \xe6\xbc\xa2\xe5\xad\x97"), std::string::npos) << text;
    EXPECT_NE(text.find("\xf0\x9d\x94\xb8lpha \xe2\x82\xac" "5"), std::string::npos) << text;
    auto found = invoke("search_pdf", {{"path", path}, {"query", "\xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1"}, {"mode", ""}});
    ASSERT_TRUE(found.ok) << found.value.dump();
    EXPECT_EQ(found.value.size(), 1u) << embedded;
    // The two variants differ in the embedded column alone. The Unicode map is there in both,
    // which is why search and copying work without a font program too.
    EXPECT_EQ(pdffonts_rows_with(path, embedded ? "Identity-H       yes no  yes" : "Identity-H       no  no  yes"), 1u)
        << run_command({"pdffonts", path}).out;
    std::string report;
    EXPECT_TRUE(qpdf_check_clean(path, &report)) << report;
  }
}

TEST(OcrPdf, PagesWithTextAreLeftAsTheyAre) {
  TempDir dir;
  const std::string scan = scanned_pdf(dir, 1), typed = text_pdf(dir.file("typed2.pdf"), 1);
  const std::string mixed = dir.file("mixed.pdf");
  // Page 1 is the typed page and page 2 the scan, so one run meets both kinds.
  ASSERT_EQ(run_command({"qpdf", "--empty", "--pages", typed, scan, "--", mixed}).exit_code, 0);
  const size_t typed_words = words_of(pdftotext_raw(mixed, 1)).size();
  ASSERT_GT(typed_words, 0u);

  const std::string out = dir.file("mixed-ocr.pdf");
  RecordingApp app;
  auto r = ocr_pdf(mixed, out, "eng", app);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->pages_processed, 2u);
  // A text layer written over the typed page would double its words, which a plain search for a
  // phrase wouldn't notice.
  EXPECT_EQ(words_of(pdftotext_raw(out, 1)).size(), typed_words) << "no second copy of the text";
  EXPECT_NE(pdftotext_raw(out, 2).find("alpha beta gamma"), std::string::npos);
  // Both pages are counted, the one with text said so.
  bool said = false;
  uint64_t last = 0;
  for (const auto& [name, payload] : app.events) {
    if (name != "ocr-progress") continue;
    // The highest page number seen is kept, so the check doesn't depend on the order in which the
    // events arrive.
    last = std::max<uint64_t>(last, payload["current_page"].get<uint64_t>());
    said = said || payload["status"].get<std::string>().find("già con testo") != std::string::npos;
  }
  EXPECT_TRUE(said);
  EXPECT_EQ(last, 2u);

  // A document whose every page has text (an OCR output too) says so, and
  // nothing is written.
  for (const std::string& full : {typed, out}) {
    // The output of the first run is refused like the typed file: its scanned page now has text,
    // so a second run can't stack another layer on it.
    auto again = ocr_pdf(full, dir.file("again.pdf"), "eng", app);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message(), "Tutte le pagine del documento contengono già testo: nessuna pagina da riconoscere");
    EXPECT_FALSE(std::filesystem::exists(dir.file("again.pdf")));
  }
}

TEST(OcrPdf, AWatermarkWordLeavesAPageToRecogniseAndProgressNamesEachPage) {
  TempDir dir;
  // Every page of a scan carries one real word, a "Copia" stamp; the middle
  // page is typed text.
  PdfShape stamp_shape;
  stamp_shape.page_text = false;
  stamp_shape.extra_content = "BT /F1 40 Tf 0 0 0 rg 1 0 0 1 200 400 Tm (Copia) Tj ET\n";
  const std::string stamp = dir.file("stamp.pdf"), stamped = dir.file("stamped.pdf"), mixed = dir.file("mixed.pdf");
  write_pdf(stamp, stamp_shape);
  const std::string scan = scanned_pdf(dir, 3), typed = text_pdf(dir.file("typed2.pdf"), 1);
  // --repeat=1 lays the stamp's only page over every page of the scan; without it just the first
  // page would get the stamp.
  ASSERT_EQ(run_command({"qpdf", scan, "--overlay", stamp, "--repeat=1", "--", stamped}).exit_code, 0);
  ASSERT_EQ(run_command({"qpdf", "--empty", "--pages", stamped, "1", typed, "1", stamped, "3", "--", mixed}).exit_code, 0);
  // Confirms the starting point: the stamp is real text, so a rule that skipped every page with
  // any text at all would skip this one.
  ASSERT_EQ(words_of(pdftotext_raw(mixed, 1)), std::vector<std::string>{"Copia"});

  const std::string out = dir.file("mixed-ocr.pdf");
  RecordingApp app;
  auto r = ocr_pdf(mixed, out, "eng", app);
  ASSERT_TRUE(r.ok()) << r.error().message();
  for (int page : {1, 3}) {
    const std::string text = pdftotext_raw(out, page);
    EXPECT_NE(text.find("alpha beta gamma"), std::string::npos) << "page " << page << ": " << text;
    EXPECT_NE(text.find("Copia"), std::string::npos) << "the stamp stays";
  }
  // The typed page must come back word for word, which rules out both a second layer and a stamp
  // that slipped in from the scan.
  EXPECT_EQ(words_of(pdftotext_raw(out, 2)), words_of(pdftotext_raw(typed, 1))) << "no second copy of the text";
  // Each page is named once, by its own number.
  std::vector<std::string> statuses;
  for (const auto& [name, payload] : app.events)
    if (name == "ocr-progress" && payload["status"].get<std::string>().rfind("Pagina ", 0) == 0)
      statuses.push_back(payload["status"].get<std::string>());
  // Sorting drops the order in which the pages were reported. Duplicates stay, so a page named
  // twice would still fail the comparison.
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<std::string>{"Pagina 1 di 3 riconosciuta", "Pagina 2 di 3 già con testo: lasciata com'è",
                                                "Pagina 3 di 3 riconosciuta"}));
}

TEST(OcrPdf, SignedScanKeepsItsSignatureAndIsNeverMoreOpen) {
  TempDir dir;
  const std::string scan = scanned_pdf(dir, 1), signed_scan = dir.file("signed.pdf");
  kavro_desktop_lib::pdf::sign::SignRequest rq;
  rq.path = scan;
  rq.output_path = signed_scan;
  rq.certificate_path = sign_test::rsa().p12;
  rq.certificate_password = sign_test::kPassword;
  rq.sig_x = 0.55;
  rq.sig_y = 0.05;
  rq.sig_width = 0.4;
  rq.sig_height = 0.08;
  auto signed_ok = kavro_desktop_lib::pdf::sign::sign_pdf_x509(rq);
  ASSERT_TRUE(signed_ok.ok()) << signed_ok.error().display();
  // The mode is narrowed before the run, so the check at the end can tell whether the output took
  // over the input's permissions or got wider default ones.
  ASSERT_EQ(::chmod(signed_scan.c_str(), 0600), 0);
  const std::string before = read_bytes(signed_scan), out = dir.file("signed-ocr.pdf");

  auto a = invoke("ocr_pdf", {{"path", signed_scan}, {"outputPath", out}, {"language", "eng"}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  const std::string after = read_bytes(out);
  ASSERT_GT(after.size(), before.size());
  // The signature covers byte ranges of the signed file. It stays valid only if those bytes stay
  // where they are, so the output has to begin with the whole input and append its changes.
  EXPECT_EQ(after.compare(0, before.size(), before), 0) << "the text layer is an update after the signed bytes";
  EXPECT_NE(pdftotext_raw(out, 1).find("alpha beta gamma"), std::string::npos);
  auto sig = run_command({"pdfsig", out});
  EXPECT_NE(sig.out.find("Signature is Valid."), std::string::npos) << sig.out;
  EXPECT_EQ(sig.out.find("Digest Mismatch"), std::string::npos) << sig.out;
  struct stat st;
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(OcrProcess, OutputCheckedBeforeTheFirstPage) {
  TempDir dir;
  const std::string scan = scanned_pdf(dir, 1);
  std::filesystem::create_directory(dir.file("a_folder"));
  auto r = run_command({std::string(KAVRO_BUILD_DIR) + "/ocr-process", scan, dir.file("a_folder"), "--lang", "eng", "--dpi", "150"});
  EXPECT_EQ(r.exit_code, 1);
  // The whole of stdout is compared, so a progress line printed before the refusal would fail
  // this.
  EXPECT_EQ(r.out, "{\"error\":\"Path non valido: è una cartella, non un file\"}\n") << "no page was read first";
}

TEST(HelperPrograms, RunUnderAnAddressSpaceLimit) {
  cp::Options options;
  // 300 MiB in bytes. The shell's ulimit -v reports units of 1024 bytes, so the expected text is
  // 300 * 1024 = 307200.
  options.address_space_limit = 300ull << 20;
  auto r = cp::run("/bin/sh", {"-c", "ulimit -v"}, options);
  ASSERT_TRUE(r.ok()) << r.error().message();
#ifndef KAVRO_ASAN
  EXPECT_EQ(r->out, std::to_string(300 * 1024) + "\n");
#endif
}

TEST(HelperPrograms, AnAllocationPastTheLimitAnswersAClearError) {
#ifdef KAVRO_ASAN
  // AddressSanitizer reserves a huge range of addresses for its shadow memory, so a process built
  // with it can't run under such a limit.
  GTEST_SKIP() << "no address-space limit under AddressSanitizer";
#else
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The limit and the out-of-memory answer apply to a whole process, so they are set in a child
  // and the test program keeps its own memory.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(fds[1], 1);
    rlimit limit{512ull << 20, 512ull << 20};
    ::setrlimit(RLIMIT_AS, &limit);
    // This has to be in place before the allocation: it makes the failing new print the message
    // and a line end to stdout, here the pipe, and exit with 1.
    kavro_desktop_lib::helper_program::answer_out_of_memory("{\"error\":\"memoria insufficiente\"}");
    // 1 GiB can't fit under the 512 MiB limit. The volatile write below keeps the unused
    // allocation from being optimised away. If it did succeed, the child would leave with 0 and an
    // empty pipe, and both checks would fail.
    volatile char* big = new char[size_t(1) << 30];
    big[0] = 1;
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buf[256];
  // read returns 0 only once every write end is closed. The parent has closed its own copy above,
  // and the child's go when it exits; with the parent's still open this loop would wait forever.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(got, "{\"error\":\"memoria insufficiente\"}\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
#endif
}

TEST(HelperPrograms, AHelperThatDiesSaysSoClearly) {
  TempDir dir;
  // The script sends one valid progress line and then aborts itself. Death by signal after a good
  // start must be reported as a crash, not as a missing result, and both runners below are held to
  // that.
  const std::string dies = write_script(dir.file("dies"), "echo '{\"progress\": {}}'; kill -ABRT $$");
  auto docx = kavro_desktop_lib::pdf::convert::run_docx_converter(dies, dir.file("in.pdf"), dir.file("out.docx"), {});
  ASSERT_FALSE(docx.ok());
  EXPECT_EQ(docx.error().message(),
            "Conversione interrotta: il convertitore si è arrestato (memoria insufficiente o errore interno)");
  RecordingApp app;
  auto ocr = run_ocr_process(dies, dir.file("in.pdf"), dir.file("out.pdf"), "eng", app, {});
  ASSERT_FALSE(ocr.ok());
  EXPECT_STREQ(ocr.error().code(), "ocr_failed");
  EXPECT_EQ(ocr.error().message(),
            "OCR interrotto: il processore OCR si è arrestato (memoria insufficiente o errore interno)");
}

TEST(HelperPrograms, EndWithTheApplicationAndNeverWriteAfterIt) {
  TempDir dir;
  const std::string pid_file = dir.file("pid"), late = dir.file("late");
  // The process id is written at once and the second file only after two seconds, which leaves
  // time to kill the application in between.
  const std::string prog =
      write_script(dir.file("slow"), "echo $$ > '" + pid_file + "'; sleep 2; echo late > '" + late + "'");
  // The application: a process of its own that runs the program and is killed.
  pid_t app = ::fork();
  ASSERT_GE(app, 0);
  if (app == 0) {
    (void)cp::run(prog, {}, cp::Options{});
    ::_exit(0);
  }
  // Waits up to five seconds for the id. The shell creates the file before echo fills it, so the
  // loop waits for content and not just for the file.
  for (int i = 0; i < 500 && read_bytes(pid_file).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string pid_text = read_bytes(pid_file);
  ASSERT_FALSE(pid_text.empty());
  const pid_t helper = pid_t(std::stol(pid_text));
  ::kill(app, SIGKILL);
  ::waitpid(app, nullptr, 0);
  bool gone = false;
  // Up to three seconds are allowed, because the orphan is reaped by another process and until
  // then still answers signal 0. That is longer than the script's own sleep, so the missing second
  // file below is what tells ended from finished.
  for (int i = 0; i < 300 && !gone; ++i) {
    gone = ::kill(helper, 0) != 0;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "the program ended with the application";
  // Longer than the script's two seconds of sleep, so a script or shell that had survived would
  // have written the file by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_FALSE(std::filesystem::exists(late));
}
