// batch_process: each operation's outputs judged by outside readers, the
// names outputs get, progress events, and failures that stop nothing.
#include <cctype>
#include <filesystem>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "src/pdf/batch/batch.h"
#include "tests/pdf_fixtures.h"

namespace {

namespace fs = std::filesystem;
using kavro_test::invoke;
using kavro_test::message_of;
using kavro_test::TempDir;
using nlohmann::json;

// The set sorts the names, so callers can compare with a fixed list whatever order the directory
// is read in. Because of the error code, a folder that isn't there gives an empty list instead of
// an exception; a test that must tell "missing" from "empty" asks the file system as well.
std::vector<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
  return {names.begin(), names.end()};
}

// Runs a whole batch in its constructor by calling batch_process directly, which gives a test the
// recorded progress events, the typed error and the number of files worked on at once, where
// invoke gives it only the JSON answer. By the time a BatchRun exists the batch is over, so a test
// just reads result and events().
struct BatchRun {
  // Has to stay declared before result: members are initialised in declaration order, and the call
  // that fills result already reports its events to app.
  kavro_test::RecordingApp app;
  kavro_desktop_lib::Result<std::vector<std::string>> result{std::vector<std::string>{}};
  BatchRun(const std::vector<std::string>& files, const std::string& op, const std::string& out, const json& params,
           unsigned at_once = 0)
      : result(kavro_desktop_lib::pdf::batch::batch_process(
            app, files, op, out, kavro_desktop_lib::pdf::batch::read_batch_params(params), at_once)) {}
  // Gives the payloads in the order they were recorded and checks each event's name on the way. A
  // wrong name fails the test but the payload is still kept, so the comparisons that follow show
  // the full sequence.
  std::vector<json> events() {
    std::vector<json> out;
    for (auto& [name, payload] : app.events) {
      EXPECT_EQ(name, "batch-progress");
      out.push_back(payload);
    }
    return out;
  }
};

json progress(uint64_t current, uint64_t total, const std::string& file) {
  return json{{"current", current}, {"total", total}, {"file", file}};
}

// Files run at once: `current` (files finished) never goes back nor past the
// total, every event names a file being worked on, each input is named, and
// the last event is {total, total, ""}.
void expect_progress_complete(const std::vector<json>& events, const std::vector<std::string>& files) {
  // Leaves only this helper, not the test that called it; it is needed because back() on an empty
  // vector is undefined.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), progress(files.size(), files.size(), ""));
  std::set<std::string> named;
  uint64_t current = 0;
  // Stops one short of the end: the final event carries an empty file name and the full count,
  // which would break the checks on the others.
  for (size_t i = 0; i + 1 < events.size(); ++i) {
    const json& e = events[i];
    EXPECT_EQ(e["total"], files.size());
    EXPECT_GE(e["current"].get<uint64_t>(), current) << e.dump();
    current = e["current"];
    // Strictly below the total: with 3 files these events may carry 0, 1 or 2, and 3 is kept for
    // the closing event.
    EXPECT_LT(current, files.size()) << e.dump();
    named.insert(e["file"].get<std::string>());
  }
  // Compared as sets, so an input given twice has to be named at least once, not twice.
  EXPECT_EQ(named, std::set<std::string>(files.begin(), files.end()));
}

// Two inputs from different folders share a file name, so their outputs would collide in the one
// output folder. The second gets " (2)" after the stem and before the operation's suffix, and the
// stem keeps its inner dot: only ".pdf" is taken off "Relazione.finale.pdf".
TEST(Batch, RotateTurnsEveryPageAndSameNamesGetTwoOutputs) {
  TempDir dir;
  fs::create_directories(dir.file("a"));
  fs::create_directories(dir.file("b"));
  std::string a = kavro_test::text_pdf(dir.file("a/Relazione.finale.pdf"), 2);
  std::string b = kavro_test::text_pdf(dir.file("b/Relazione.finale.pdf"), 3);
  BatchRun run({a, b}, "rotate", dir.file("out"), {{"degrees", 180}});
  ASSERT_TRUE(run.result.ok()) << run.result.error().message();
  // The answered paths have symbolic links resolved, so the expected ones must be too. canonical
  // needs an existing path, hence the call after the run that creates the folder.
  std::string out = fs::canonical(dir.file("out"));
  EXPECT_EQ(*run.result, (std::vector<std::string>{out + "/Relazione.finale_ruotato.pdf",
                                                   out + "/Relazione.finale (2)_ruotato.pdf"}));
  EXPECT_EQ(kavro_test::pdfinfo_rotations((*run.result)[0]), (std::vector<int>{180, 180}));
  EXPECT_EQ(kavro_test::pdfinfo_rotations((*run.result)[1]), (std::vector<int>{180, 180, 180}));
  for (const auto& f : *run.result) EXPECT_TRUE(kavro_test::qpdf_check_clean(f)) << f;
  expect_progress_complete(run.events(), {a, b});
}

// Absent, null, negative, floating point and text degrees all end up as a quarter turn. For -90
// the expected 90 is not the 270 that wrapping into a full circle would give, and 180.0 is not
// read as 180. 65626 is 65536 + 90; reduced by full circles it would be 106, which is not the
// expected value either.
TEST(Batch, RotateDegreesFromParams) {
  TempDir dir;
  std::string doc = kavro_test::text_pdf(dir.file("doc.pdf"), 1);
  struct Case {
    json params;
    int rotation;
  } cases[] = {{nullptr, 90}, {json::object(), 90}, {{{"degrees", 270}}, 270}, {{{"degrees", -90}}, 90},
               {{{"degrees", 180.0}}, 90}, {{{"degrees", 65626}}, 90}, {{{"degrees", "180"}}, 90}};
  for (const auto& c : cases) {
    // A folder for each case, so that no case meets an output of the one before it and gets a
    // numbered name.
    TempDir out;
    auto a = invoke("batch_process", {{"files", {doc}}, {"operation", "rotate"}, {"outputDir", out.path()}, {"params", c.params}});
    ASSERT_TRUE(a.ok) << c.params.dump() << a.value.dump();
    EXPECT_EQ(kavro_test::pdfinfo_rotations(a.value[0]), (std::vector<int>{c.rotation})) << c.params.dump();
  }
}

// Judged with qpdf and pdftotext instead of the library's own reader: revision 6 with AESv3 is how
// PDF marks AES-256, both passwords must open the file, and the text of the second page must still
// come out.
TEST(Batch, PasswordProtectsWithAes256) {
  TempDir dir;
  std::string doc = kavro_test::text_pdf(dir.file("doc.pdf"), 2);
  auto a = invoke("batch_process", {{"files", {doc}}, {"operation", "password"}, {"outputDir", dir.file("out")},
                                    {"params", {{"user_password", "apri-user"}, {"owner_password", "apri-owner"}}}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  std::string out = a.value[0];
  EXPECT_EQ(fs::path(out).filename(), "doc_protetto.pdf");
  auto shown = kavro_test::run_command({"qpdf", "--password=apri-user", "--show-encryption", out});
  EXPECT_NE(shown.out.find("R = 6"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("AESv3"), std::string::npos) << shown.out;
  EXPECT_EQ(kavro_test::run_command({"qpdf", "--password=apri-owner", "--check", out}).exit_code, 0);
  EXPECT_NE(kavro_test::run_command({"qpdf", "--check", out}).exit_code, 0);  // no password, no document
  EXPECT_NE(kavro_test::run_command({"pdftotext", "-upw", "apri-user", out, "-"}).out.find("Kavro page 2"), std::string::npos);
}

// A missing, numeric, empty or null password is refused as the batch's own error, not as one entry
// per file. The first progress event has already gone out by then, so exactly one is expected: 0
// of 2, naming the first file.
TEST(Batch, PasswordRequiredBeforeAnythingIsWritten) {
  TempDir dir;
  std::string doc = kavro_test::text_pdf(dir.file("doc.pdf"), 1);
  for (const json& params : {json::object(), json{{"user_password", 5}}, json{{"user_password", ""}}, json(nullptr)}) {
    TempDir out;
    BatchRun run({doc, doc}, "password", out.path(), params);
    ASSERT_FALSE(run.result.ok());
    EXPECT_STREQ(run.result.error().code(), "password_required");
    EXPECT_EQ(run.result.error().message(), "Password utente richiesta");
    EXPECT_TRUE(names_in(out.path()).empty());
    EXPECT_EQ(run.events(), (std::vector<json>{progress(0, 2, doc)}));
  }
}

// pdfimages -list's rows: one per image drawn on a page.
size_t image_rows(const std::string& pdf) {
  // The newline count takes in the two heading lines that pdfimages prints, so it serves for
  // comparing two files, and a value above 2 means at least one image.
  std::string list = kavro_test::run_command({"pdfimages", "-list", pdf}).out;
  size_t rows = 0;
  for (size_t at = 0; (at = list.find('\n', at)) != std::string::npos; ++at) ++rows;
  return rows;
}

TEST(Batch, WatermarkDefaultsAndOwnText) {
  TempDir dir;
  kavro_test::PdfShape shape;
  shape.pages = 2;
  shape.images = true;  // the page's own images stay
  std::string doc = dir.file("doc.pdf");
  kavro_test::write_pdf(doc, shape);
  const size_t images = image_rows(doc);
  ASSERT_GT(images, 2u);
  struct Case {
    json params;
    std::string text;
  } cases[] = {{json::object(), "BOZZA"}, {{{"text", "RISERVATO"}, {"position", "top-left"}, {"font_size", 30}}, "RISERVATO"}};
  for (const auto& c : cases) {
    TempDir out;
    auto a = invoke("batch_process", {{"files", {doc}}, {"operation", "watermark"}, {"outputDir", out.path()}, {"params", c.params}});
    ASSERT_TRUE(a.ok) << a.value.dump();
    std::string f = a.value[0];
    EXPECT_EQ(fs::path(f).filename(), "doc_filigrana.pdf");
    EXPECT_TRUE(kavro_test::qpdf_check_clean(f));
    // An equal count shows two things at once: the page's own images are kept, and a text
    // watermark is not drawn as an image.
    EXPECT_EQ(image_rows(f), images);
    for (int p = 1; p <= 2; ++p) {
      // The turned text, read in content order.
      std::string text = kavro_test::run_command({"pdftotext", "-raw", "-f", std::to_string(p), "-l", std::to_string(p), f, "-"}).out;
      std::string letters;
      // Turned text can come out of pdftotext broken over several lines, so white space is dropped
      // before looking for the watermark's word. The page's own line is searched in the untouched
      // text, since "Kavro page 1" has spaces of its own.
      for (char ch : text)
        if (!std::isspace(static_cast<unsigned char>(ch))) letters += ch;
      EXPECT_NE(letters.find(c.text), std::string::npos) << text;
      EXPECT_NE(text.find("Kavro page " + std::to_string(p)), std::string::npos);
    }
  }
  // An empty text is the watermark body's own refusal.
  auto empty = invoke("batch_process", {{"files", {doc}}, {"operation", "watermark"}, {"outputDir", dir.file("o")}, {"params", {{"text", ""}}}});
  ASSERT_FALSE(empty.ok);
  // A text that is present but empty is not replaced by the default "BOZZA", unlike one left out.
  // With a single input, that file's error code stands at the top of the answer.
  EXPECT_EQ(empty.value["code"], "no_text_or_image");
}

// This operation answers with one folder per document, named after its stem, not with the images.
// Page numbers in the file names start at 1 and have three digits, while the loop below and
// pdftoppm_page count from 0.
TEST(Batch, ExportImagesWritesOnePngPerPageMatchingAnotherRenderer) {
  TempDir dir;
  std::string doc = kavro_test::text_pdf(dir.file("Relazione.pdf"), 3);
  auto a = invoke("batch_process", {{"files", {doc}}, {"operation", "export_images"}, {"outputDir", dir.file("out")}, {"params", {{"scale", 1}}}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  std::string folder = a.value[0];
  EXPECT_EQ(folder, fs::canonical(dir.file("out")).string() + "/Relazione");
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"Relazione_p001.png", "Relazione_p002.png", "Relazione_p003.png"}));
  for (int p = 0; p < 3; ++p) {
    auto png = kavro_test::decode_png(kavro_test::read_bytes(folder + "/Relazione_p00" + std::to_string(p + 1) + ".png"));
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 612);
    EXPECT_EQ(png->height, 792);
    // Scale 1 is one pixel per point, which is 72 dpi for pdftoppm, so both images of the 612 x
    // 792 page have the same size and can be compared pixel by pixel. The small tolerance leaves
    // room for the two renderers' different edge smoothing.
    auto other = kavro_test::pdftoppm_page(doc, p, 72);
    ASSERT_TRUE(other);
    EXPECT_LT(kavro_test::pixel_difference(*png, *other), 0.02) << p;
  }
}

TEST(Batch, ExportImagesOfADocumentNoReaderOpensIsThatFilesFailure) {
  kavro_test::ensure_pdfium_search_dirs();  // the password is PDFium's verdict
  TempDir dir;
  const std::string plain = kavro_test::text_pdf(dir.file("plain.pdf"), 2);
  kavro_test::encrypt_pdf(plain, dir.file("locked.pdf"));
  kavro_test::write_bytes(dir.file("junk.pdf"), "not a pdf");
  BatchRun run({dir.file("locked.pdf"), plain, dir.file("junk.pdf")}, "export_images", dir.file("out"), nullptr);
  ASSERT_FALSE(run.result.ok());
  const json answer = run.result.error().to_json();
  // Must stop the test when it fails: indexing a const json array past its end is undefined. The
  // entries follow the order of the inputs, even with a readable file between the two bad ones.
  ASSERT_EQ(answer["failed"].size(), 2u) << answer.dump();
  EXPECT_EQ(answer["failed"][0]["file"], dir.file("locked.pdf"));
  EXPECT_EQ(answer["failed"][0]["error"]["code"], "password_required") << answer.dump();
  EXPECT_EQ(answer["failed"][1]["file"], dir.file("junk.pdf"));
  EXPECT_EQ(answer["failed"][1]["error"]["code"], "not_a_pdf") << answer.dump();
  // Only the readable file has its folder; no empty one stands for the others.
  EXPECT_EQ(names_in(dir.file("out")), std::vector<std::string>{"plain"});
  EXPECT_EQ(names_in(dir.file("out/plain")), (std::vector<std::string>{"plain_p001.png", "plain_p002.png"}));
}

TEST(Batch, CompressKeepsTheDocument) {
  TempDir dir;
  kavro_test::PdfShape shape;
  shape.pages = 3;
  // Leaves the page content uncompressed, so there is something to gain and the size comparison at
  // the end means something.
  shape.uncompressed_content = true;
  kavro_test::write_pdf(dir.file("doc.pdf"), shape);
  auto a = invoke("batch_process", {{"files", {dir.file("doc.pdf")}}, {"operation", "compress"}, {"outputDir", dir.file("out")}, {"params", json::object()}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  std::string f = a.value[0];
  EXPECT_EQ(fs::path(f).filename(), "doc_compresso.pdf");
  EXPECT_TRUE(kavro_test::qpdf_check_clean(f));
  EXPECT_EQ(kavro_test::pdfinfo_pages(f), 3);
  EXPECT_LT(fs::file_size(f), fs::file_size(dir.file("doc.pdf")));
}

// Counts matches that don't overlap, as the search resumes after the whole match: "aa" is found
// once in "aaa". The part must not be empty, or the search would stay at the same place for ever.
size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The two bad inputs sit between two good ones, so the outputs show that work goes on after a
// failure. Null params mean the default quarter turn, which is why the direct command is called
// with 90 degrees when the errors are compared.
TEST(Batch, AFailedFileStopsNothingAndIsNamed) {
  TempDir dir;
  std::string one = kavro_test::text_pdf(dir.file("one.pdf"), 1);
  std::string missing = dir.file("missing.pdf");
  kavro_test::write_bytes(dir.file("junk.pdf"), "not a pdf");
  std::string three = kavro_test::text_pdf(dir.file("three.pdf"), 1);
  BatchRun run({one, missing, dir.file("junk.pdf"), three}, "rotate", dir.file("out"), nullptr);
  ASSERT_FALSE(run.result.ok());
  std::string message = run.result.error().message();
  // rfind with position 0 can only match at the start, so this tests the beginning of the message;
  // the paths that follow are counted below.
  EXPECT_EQ(message.rfind("Elaborazione non riuscita per 2 file su 4: ", 0), 0u) << message;
  EXPECT_EQ(occurrences(message, missing), 1u) << message;
  EXPECT_EQ(occurrences(message, dir.file("junk.pdf")), 1u) << message;
  EXPECT_EQ(names_in(dir.file("out")), (std::vector<std::string>{"one_ruotato.pdf", "three_ruotato.pdf"}));
  expect_progress_complete(run.events(), {one, missing, dir.file("junk.pdf"), three});

  // What the page reads: the outputs written and each failed file once,
  // with its own error.
  const std::string out = fs::canonical(dir.file("out"));
  const json answer = run.result.error().to_json();
  EXPECT_EQ(answer["kind"], "pdf");
  EXPECT_EQ(answer["written"], json({out + "/one_ruotato.pdf", out + "/three_ruotato.pdf"}));
  ASSERT_EQ(answer["failed"].size(), 2u) << answer.dump();
  // Each file's error is the one the rotation itself answers for it.
  for (size_t i = 0; i < 2; ++i) {
    const std::string file = i == 0 ? missing : dir.file("junk.pdf");
    EXPECT_EQ(answer["failed"][i]["file"], file);
    auto direct = invoke("rotate_all_pages", {{"path", file}, {"degrees", 90}, {"outputPath", dir.file("direct.pdf")}});
    ASSERT_FALSE(direct.ok);
    EXPECT_EQ(answer["failed"][i]["error"], direct.value) << file;
  }
}

// When the failures are the same, the answer takes the kind, code and message the direct command
// gives for that file, in place of the "n file su m" summary. The lists stay in the answer, with
// written as an empty array.
TEST(Batch, EveryFileFailingAlikeAnswersThatFailureWithTheLists) {
  TempDir dir;
  const std::string missing = dir.file("missing.pdf");
  auto a = invoke("batch_process", {{"files", {missing, missing}}, {"operation", "compress"}, {"outputDir", dir.file("out")},
                                    {"params", nullptr}});
  ASSERT_FALSE(a.ok);
  auto direct = invoke("compress_pdf", {{"path", missing}, {"outputPath", dir.file("direct.pdf")}});
  ASSERT_FALSE(direct.ok);
  for (const char* member : {"kind", "code", "message"}) EXPECT_EQ(a.value[member], direct.value[member]) << a.value.dump();
  EXPECT_EQ(a.value["written"], json::array());
  // Each input is its own entry, the same file given twice included.
  ASSERT_EQ(a.value["failed"].size(), 2u) << a.value.dump();
  EXPECT_EQ(a.value["failed"][0]["file"], missing);
  EXPECT_EQ(a.value["failed"][1]["file"], missing);
}

TEST(Batch, TheSameBadFileGivenTwiceCountsTwice) {
  TempDir dir;
  const std::string good = kavro_test::text_pdf(dir.file("good.pdf"), 1);
  const std::string junk = dir.file("junk.pdf");
  kavro_test::write_bytes(junk, "not a pdf");
  auto a = invoke("batch_process", {{"files", {junk, good, junk, good}}, {"operation", "rotate"}, {"outputDir", dir.file("out")},
                                    {"params", nullptr}});
  ASSERT_FALSE(a.ok);
  // Failures are counted by input, not by distinct path: four inputs, two of them the same bad
  // file, give "2 file su 4" with the path written twice.
  EXPECT_EQ(a.value["message"], "Elaborazione non riuscita per 2 file su 4: " + junk + ", " + junk) << a.value.dump();
  ASSERT_EQ(a.value["failed"].size(), 2u) << a.value.dump();
  for (const auto& f : a.value["failed"]) EXPECT_EQ(f["file"], junk);
  EXPECT_EQ(a.value["written"].size(), 2u) << a.value.dump();
}

// The output folder is the inputs' own. The plain name for x.pdf would be x_ruotato.pdf, which is
// the second input, so it moves on to "x (2)_ruotato.pdf", and the second input becomes
// "x_ruotato_ruotato.pdf". The bytes are compared to show that input was left alone.
TEST(Batch, AnOutputNeverReplacesAnInput) {
  TempDir dir;
  std::string x = kavro_test::text_pdf(dir.file("x.pdf"), 1);
  std::string taken = kavro_test::text_pdf(dir.file("x_ruotato.pdf"), 2);
  const std::string before = kavro_test::read_bytes(taken);
  auto a = invoke("batch_process", {{"files", {x, taken}}, {"operation", "rotate"}, {"outputDir", dir.path()}, {"params", nullptr}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  std::string base = fs::canonical(dir.path()).string();
  EXPECT_EQ(a.value, json({base + "/x (2)_ruotato.pdf", base + "/x_ruotato_ruotato.pdf"}));
  EXPECT_EQ(kavro_test::read_bytes(taken), before);
}

// The refusals come at different stages. An empty list and a forbidden path are answered before
// the output folder or any event exists; an unknown operation is answered only after the folder is
// made and the first event sent.
TEST(Batch, RefusalsBeforeAnyWork) {
  TempDir dir;
  std::string doc = kavro_test::text_pdf(dir.file("doc.pdf"), 1);
  {
    BatchRun run({}, "rotate", dir.file("out"), nullptr);
    ASSERT_FALSE(run.result.ok());
    EXPECT_STREQ(run.result.error().code(), "no_file_selected");
    EXPECT_TRUE(run.events().empty());
  }
  {
    // The forbidden path stands between two good files, so the absence of events shows that the
    // paths are checked before work starts on the first one.
    BatchRun run({doc, "/etc/hostname", doc}, "rotate", dir.file("out"), nullptr);
    ASSERT_FALSE(run.result.ok());
    EXPECT_EQ(run.result.error().message().rfind("Accesso negato: ", 0), 0u);
    EXPECT_TRUE(run.events().empty());
  }
  // Has to come before the next block, whose run creates this folder.
  EXPECT_FALSE(fs::exists(dir.file("out")));
  {
    // Operation names are matched with their case: "rotate" is known, "Rotate" is not.
    BatchRun run({doc, doc}, "Rotate", dir.file("out"), nullptr);
    ASSERT_FALSE(run.result.ok());
    EXPECT_EQ(run.result.error().message(), "Operazione non supportata: Rotate");
    EXPECT_TRUE(fs::is_directory(dir.file("out")));
    EXPECT_TRUE(names_in(dir.file("out")).empty());
    EXPECT_EQ(run.events(), (std::vector<json>{progress(0, 2, doc)}));
  }
}

// Runs the command line tool as its own process, so that everything it prints can be searched,
// with logging at its most detailed. The missing second file brings the failure path in as well,
// hence the exit code of 1. Both passwords share the prefix "Segreto", so one search finds either
// of them, even cut short.
TEST(Batch, PasswordsNeverReachTheLog) {
  TempDir dir;
  std::string doc = kavro_test::text_pdf(dir.file("doc.pdf"), 1);
  json args = {{"files", {doc, dir.file("missing.pdf")}}, {"operation", "password"}, {"outputDir", dir.file("out")},
               {"params", {{"user_password", "Segreto-Utente-42"}, {"owner_password", "Segreto-Titolare-42"}}}};
  auto out = kavro_test::run_command({"/usr/bin/env", "KAVRO_LOG=trace", std::string(KAVRO_BUILD_DIR) + "/kavro-invoke",
                                      "batch_process", args.dump()});
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_EQ(out.out.find("Segreto"), std::string::npos) << out.out;
  // Events and log lines go to stderr: no password there either.
  EXPECT_EQ(out.err.find("Segreto"), std::string::npos) << out.err;
}

// What outside readers see of a batch's output: qpdf's check and page
// count, pdfinfo's page rotations; for an image its size.
std::string judged(const std::string& path) {
  if (fs::path(path).extension() == ".png") {
    auto png = kavro_test::decode_png(kavro_test::read_bytes(path));
    return png ? "png " + std::to_string(png->width) + "x" + std::to_string(png->height) : "bad png";
  }
  // Must equal the user_password of the password case in the test that compares runs. It is passed
  // for every PDF, so one routine can judge protected and unprotected outputs alike.
  const std::string password = "--password=apri";
  std::string seen = "check " + std::to_string(kavro_test::run_command({"qpdf", password, "--check", path}).exit_code);
  seen += " pages " + kavro_test::run_command({"qpdf", password, "--show-npages", path}).out;
  std::string info = kavro_test::run_command({"pdfinfo", "-upw", "apri", "-f", "1", "-l", "99", path}).out;
  // Collects each page's rotation from the line pdfinfo prints for it, from " rot:" to the end of
  // the line. A two-page file turned by 270 adds two such pieces, so both the number of pages and
  // their order count in a comparison.
  for (size_t at = info.find(" rot:"); at != std::string::npos; at = info.find(" rot:", at + 1))
    seen += info.substr(at, info.find('\n', at) - at);
  return seen;
}

// Every file under `dir`, by its path below it, with what readers see of it.
std::map<std::string, std::string> outputs_in(const std::string& dir) {
  std::map<std::string, std::string> out;
  // With the error code, a folder that can't be opened gives an empty map instead of an exception.
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec))
    out[fs::relative(e.path(), dir).string()] = e.is_directory() ? "folder" : judged(e.path().string());
  return out;
}

// The answer with the output folder's own path taken out of it.
std::string answer_in(const kavro_desktop_lib::Result<std::vector<std::string>>& result, const std::string& dir) {
  std::string text = result.ok() ? json(result.value()).dump() : result.error().to_json().dump();
  const std::string base = fs::canonical(dir).string();
  // Two runs write to different temporary folders, so their answers can only be compared once that
  // part is replaced. Paths of the inputs stay as they are, since both runs are given the same
  // ones.
  for (size_t at; (at = text.find(base)) != std::string::npos;) text.replace(at, base.size(), "OUT");
  return text;
}

// Runs each case one file at a time and then with 8 at once, and expects the same answer and the
// same outputs. This fixes what must not depend on which file finishes first: the order of the
// results and failures, and which of two inputs with the same name gets the plain output name and
// which the numbered one.
TEST(Batch, FilesAtOnceAnswerAndWriteAsOneAfterTheOther) {
  kavro_test::ensure_pdfium_search_dirs();
  TempDir dir;
  fs::create_directories(dir.file("a"));
  fs::create_directories(dir.file("b"));
  const std::string x = kavro_test::text_pdf(dir.file("a/x.pdf"), 2);
  const std::string other_x = kavro_test::text_pdf(dir.file("b/x.pdf"), 3);
  const std::string y = kavro_test::text_pdf(dir.file("a/y.pdf"), 1);
  kavro_test::write_bytes(dir.file("a/junk.pdf"), "not a pdf");
  const std::string junk = dir.file("a/junk.pdf");
  kavro_test::encrypt_pdf(y, dir.file("a/locked.pdf"));
  const std::string locked = dir.file("a/locked.pdf");
  const std::string missing = dir.file("a/missing.pdf");
  struct Case {
    const char* operation;
    json params;
    std::vector<std::string> files;
  } cases[] = {
      // The same input twice, a file named like another, a failure between.
      {"rotate", {{"degrees", 270}}, {x, other_x, x, junk, y, other_x}},
      {"compress", nullptr, {y, missing, x, y, other_x}},
      {"password", {{"user_password", "apri"}}, {x, junk, x, y}},
      {"watermark", {{"text", "COPIA"}}, {other_x, x, missing, x}},
      {"export_images", {{"scale", 0.5}}, {x, locked, other_x, x, junk, y}},
      // Every file failing.
      {"rotate", nullptr, {junk, missing, junk}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " " + json(c.files).dump());
    TempDir one, many;
    BatchRun after(c.files, c.operation, one.path(), c.params, 1);
    BatchRun together(c.files, c.operation, many.path(), c.params, 8);
    EXPECT_EQ(answer_in(together.result, many.path()), answer_in(after.result, one.path()));
    const auto written = outputs_in(one.path());
    // Compares what readers report, not bytes: encryption uses fresh random values, so two
    // protected copies of one document differ.
    EXPECT_EQ(outputs_in(many.path()), written);
    // Equality alone would also hold if both runs wrote the same broken file, so each output is
    // checked on its own too.
    for (const auto& [name, seen] : written)
      EXPECT_TRUE(seen.rfind("check 0", 0) == 0 || seen.rfind("png", 0) == 0 || seen == "folder") << name << ": " << seen;
    expect_progress_complete(together.events(), c.files);
  }
}

}  // namespace
