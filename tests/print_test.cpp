// Printing against a real CUPS scheduler (started by scripts/test-cups with a
// cups-pdf printer; the tests that need it skip without one), and the print
// commands' own rules against recording printers.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "src/pdf/pages/print.h"
#include "src/platform/linux_services.h"
#include "tests/pdf_fixtures.h"

namespace {

namespace fs = std::filesystem;
namespace platform = kavro_desktop_lib::platform;
using kavro_desktop_lib::PrintChoice;
using kavro_desktop_lib::PrinterEntry;
using kavro_desktop_lib::PrintFailure;
using kavro_desktop_lib::Printers;
using kavro_desktop_lib::PrintRequest;
using kavro_desktop_lib::SystemServices;
using kavro_test::invoke;
using kavro_test::message_of;
using kavro_test::TempDir;
using nlohmann::json;

// An empty variable counts as unset, so callers have one null check to make. The pointer belongs
// to the process environment and must not be freed.
const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in and so has
// to expand in the test body itself. It goes first in a test: the lines after it build strings
// from env(), which would be null without a scheduler.
#define REQUIRE_SCHEDULER()                                                                   \
  if (!env("KAVRO_TEST_PRINTER") || !env("KAVRO_TEST_PRINT_OUT"))                             \
  GTEST_SKIP() << "no test print scheduler (scripts/test starts one when run as root)"

// The PDF cups-pdf writes for a job titled with `stem`, once it is whole.
std::string wait_for_printed(const std::string& stem) {
  // The scheduler prints after the command has returned, so the output folder is polled until a
  // deadline. The steady clock keeps a change of wall time from shortening or stretching the wait.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < until) {
    std::error_code ec;
    // With the error code given, a folder that cannot be opened yields no entries instead of an
    // exception, and the next round tries again.
    for (const auto& e : fs::directory_iterator(env("KAVRO_TEST_PRINT_OUT"), ec)) {
      std::string name = e.path().filename().string();
      // The stem may stand anywhere in the file name, as the printer chooses the rest. A file
      // still being written has no page count yet, so it is passed over until pdfinfo can read it.
      if (name.find(stem) != std::string::npos && kavro_test::pdfinfo_pages(e.path().string()) > 0) return e.path();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // Running out of time is reported as an empty path, which callers must assert on before they
  // read any pages.
  return "";
}

// The first text line of each page of a printed PDF.
std::vector<std::string> page_titles(const std::string& pdf) {
  std::vector<std::string> out;
  int n = kavro_test::pdfinfo_pages(pdf);
  for (int p = 1; p <= n; ++p) {
    std::string text = kavro_test::pdftotext(pdf, p);
    size_t start = text.find("Kavro page");
    // A page without the title keeps its place as an empty string, so a missing text cannot shift
    // the pages after it. When no newline follows, the length comes out huge and substr stops at
    // the end of the text.
    out.push_back(start == std::string::npos ? "" : text.substr(start, text.find('\n', start) - start));
  }
  return out;
}

// Each test prints under a random stem, so wait_for_printed cannot pick up the output of another
// test or of an earlier run in the same folder.
std::string unique_stem() { return "kp" + kavro_desktop_lib::fs_util::random_hex(6); }

// kavro-invoke with a private temporary folder and the given scheduler.
kavro_test::CommandOutput invoke_child(const std::string& tmpdir, const std::string& cups_server,
                                       const std::string& command, const json& args) {
  // The variables are set by env for the child alone, leaving this process and its other tests on
  // their own scheduler and temporary folder. The arguments travel as one JSON string.
  return kavro_test::run_command({"/usr/bin/env", "TMPDIR=" + tmpdir, "CUPS_SERVER=" + cups_server,
                                  std::string(KAVRO_BUILD_DIR) + "/kavro-invoke", command, args.dump()});
}

// Throws when the folder itself is missing, so a deleted folder fails the test instead of passing
// as empty.
bool empty_dir(const std::string& dir) { return fs::is_empty(dir); }

TEST(Printing, ListPrintersShowsTheTestPrinterAsDefault) {
  REQUIRE_SCHEDULER();
  auto a = invoke("list_printers", json::object());
  ASSERT_TRUE(a.ok) << a.value.dump();
  bool found = false;
  for (const auto& p : a.value) {
    // The machine may have other printers. They are skipped, and `found` makes sure that the
    // checks below ran at all.
    if (p["name"] != env("KAVRO_TEST_PRINTER")) continue;
    found = true;
    EXPECT_TRUE(p["is_default"].get<bool>());
    EXPECT_NE(p["driver"].get<std::string>().find("CUPS-PDF"), std::string::npos) << p.dump();
    EXPECT_EQ(p["port"], std::string("cups-pdf:/") + env("KAVRO_TEST_PRINTER"));
  }
  EXPECT_TRUE(found) << a.value.dump();
}

TEST(Printing, PageSubsetWithTwoCopiesReachesThePrinterAndLeavesNoTemporaryFile) {
  REQUIRE_SCHEDULER();
  // The input lives in `dir`, while `tmp` serves only as the child's TMPDIR, so whatever is found
  // in `tmp` afterwards was left by the command.
  TempDir dir, tmp;
  // The stem is put in the document's name, and the printed file is later looked up by it, so the
  // subset job has to carry that name in its title.
  std::string stem = unique_stem();
  std::string pdf = kavro_test::text_pdf(dir.file(stem + ".pdf"), 4);
  // Duplicates and order do not matter: pages 2 and 3, in document order.
  auto out = invoke_child(tmp.path(), env("CUPS_SERVER"), "print_pdf",
                          {{"path", pdf}, {"pages", {2, 1, 1}}, {"copies", 2}, {"printer", env("KAVRO_TEST_PRINTER")}});
  ASSERT_EQ(out.exit_code, 0) << out.out << out.err;
  EXPECT_EQ(json::parse(out.out), json(nullptr));
  // The subset went with the job.
  EXPECT_TRUE(empty_dir(tmp.path()));
  std::string printed = wait_for_printed(stem);
  ASSERT_FALSE(printed.empty());
  EXPECT_TRUE(kavro_test::qpdf_check_clean(printed));
  // Two whole sets, not each page twice.
  EXPECT_EQ(page_titles(printed), (std::vector<std::string>{"Kavro page 2", "Kavro page 3", "Kavro page 2", "Kavro page 3"}));
}

TEST(Printing, AFileThatCannotBeOpenedHereSaysSo) {
  REQUIRE_SCHEDULER();
  TempDir dir;
  auto printers = platform::cups_printers();
  const std::string gone = dir.file("gone.pdf");
  // The file is never created. Calling submit directly tests the CUPS layer alone, whose status
  // text must name the path it could not open.
  auto job = printers->submit({std::string(env("KAVRO_TEST_PRINTER")), gone, "gone.pdf", 1});
  ASSERT_FALSE(job.ok());
  EXPECT_EQ(job.error().kind, PrintFailure::Kind::Unreadable);
  EXPECT_NE(job.error().status.find(gone), std::string::npos) << job.error().status;
}

TEST(Printing, WholeDocumentOnTheDefaultPrinterIsOneCopy) {
  REQUIRE_SCHEDULER();
  TempDir dir;
  std::string stem = unique_stem();
  std::string pdf = kavro_test::text_pdf(dir.file(stem + ".pdf"), 2);
  // A copy count applies only to a named printer. With a null printer the 3 is ignored, so the
  // two-page document gives two titles below and not six.
  auto a = invoke("print_pdf", {{"path", pdf}, {"pages", nullptr}, {"copies", 3}, {"printer", nullptr}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  std::string printed = wait_for_printed(stem);
  ASSERT_FALSE(printed.empty());
  EXPECT_EQ(page_titles(printed), (std::vector<std::string>{"Kavro page 1", "Kavro page 2"}));
}

TEST(Printing, SystemDialogChoicePrintsOnTheChosenPrinter) {
  REQUIRE_SCHEDULER();
  TempDir dir;
  std::string stem = unique_stem();
  std::string pdf = kavro_test::text_pdf(dir.file(stem + ".pdf"), 3);
  // Page indexes count from 0 and the printed titles from 1, so index 2 is "Kavro page 3". The
  // scripted dialog is shared by the whole process, and invoke reaches the same one.
  kavro_test::test_print_dialog().answer(PrintChoice{env("KAVRO_TEST_PRINTER"), 1, std::vector<uint32_t>{2}});
  auto a = invoke("show_system_print_dialog", {{"path", pdf}, {"totalPages", 3}});
  // Reset before the first assertion: an ASSERT that fails leaves the test at once, and the choice
  // would otherwise stay in place for later tests.
  kavro_test::test_print_dialog().answer(std::nullopt);
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value, json(true));
  std::string printed = wait_for_printed(stem);
  ASSERT_FALSE(printed.empty());
  EXPECT_EQ(page_titles(printed), (std::vector<std::string>{"Kavro page 3"}));
}

TEST(Printing, RefusalsNameWhatIsWrong) {
  REQUIRE_SCHEDULER();
  TempDir dir;
  std::string pdf = kavro_test::text_pdf(dir.file("three.pdf"), 3);
  kavro_test::write_bytes(dir.file("broken.pdf"), "not a pdf at all");
  // In a three-page document index 3 is one past the end, and that single index refuses the whole
  // list {0, 3}. This is stricter than the dialog's ranges, where pages beyond the end are
  // dropped.
  struct Case {
    json args;
    std::string code, message_start;
  } cases[] = {
      {{{"path", pdf}, {"copies", 1}, {"printer", "no_such_printer"}}, "pdf", "Stampante sconosciuta: no_such_printer"},
      {{{"path", pdf}, {"pages", json::array()}, {"copies", 1}, {"printer", env("KAVRO_TEST_PRINTER")}},
       "no_pages_selected", "Nessuna pagina valida selezionata"},
      {{{"path", pdf}, {"pages", {0, 3}}, {"copies", 1}, {"printer", env("KAVRO_TEST_PRINTER")}},
       "no_pages_selected", "Nessuna pagina valida selezionata"},
      {{{"path", dir.file("broken.pdf")}, {"pages", {0}}, {"copies", 1}, {"printer", env("KAVRO_TEST_PRINTER")}}, "pdf",
       "Caricamento fallito: "},
      {{{"path", "/etc/hostname"}, {"copies", 1}, {"printer", env("KAVRO_TEST_PRINTER")}}, "pdf", "Accesso negato: "},
  };
  for (const auto& c : cases) {
    auto a = invoke("print_pdf", c.args);
    ASSERT_FALSE(a.ok) << c.args.dump();
    EXPECT_EQ(a.value["code"], c.code) << c.args.dump();
    // rfind with position 0 is a "starts with" test. Some messages end in a path or a library's
    // own words, which the table leaves open.
    EXPECT_EQ(message_of(a).rfind(c.message_start, 0), 0u) << message_of(a);
  }
}

TEST(Printing, AStoppedSchedulerIsAClearError) {
  TempDir dir, tmp;
  std::string pdf = kavro_test::text_pdf(dir.file("doc.pdf"), 1);
  // What a stopped scheduler leaves: nothing listening at its socket.
  std::string gone = dir.file("cups.sock");
  // Run in a child because the scheduler is chosen through the environment. The test needs no
  // running scheduler, so it has no skip.
  auto listed = invoke_child(tmp.path(), gone, "list_printers", json::object());
  EXPECT_EQ(listed.exit_code, 1);
  EXPECT_EQ(json::parse(listed.out)["message"].get<std::string>().rfind("Impossibile elencare stampanti: ", 0), 0u)
      << listed.out;
  auto printed = invoke_child(tmp.path(), gone, "print_pdf", {{"path", pdf}, {"pages", {0}}, {"copies", 1}, {"printer", "any"}});
  EXPECT_EQ(printed.exit_code, 1);
  EXPECT_EQ(json::parse(printed.out)["message"].get<std::string>().rfind("Stampa fallita (CUPS code: ", 0), 0u)
      << printed.out;
  // The temporary folder must be clean after a failed job as well, not only after one the
  // scheduler accepted.
  EXPECT_TRUE(empty_dir(tmp.path()));
}

// --- The commands' rules, against printers that record ------------------------

struct RecordingPrinters : Printers {
  struct Job {
    PrintRequest request;
    std::string bytes;  // the file as the scheduler would have read it
  };
  std::vector<Job> jobs;
  // The list is empty, yet the tests below print to names such as "p": whether a printer exists is
  // left to submit to answer.
  kavro_pdf_engine::Expected<std::vector<PrinterEntry>, PrintFailure> list() override {
    return std::vector<PrinterEntry>{};
  }
  kavro_pdf_engine::Expected<int, PrintFailure> submit(const PrintRequest& r) override {
    // The bytes are read during the call because a subset file is deleted before the print
    // function returns. Reading `request.file` later would find nothing.
    jobs.push_back({r, kavro_test::read_bytes(r.file)});
    return static_cast<int>(jobs.size());
  }
};

// A printer layer whose every job fails as `failure`.
struct FailingPrinters : Printers {
  // Kept as a member because list and submit both return a copy of it, however often they are
  // called.
  PrintFailure failure;
  explicit FailingPrinters(PrintFailure f) : failure(std::move(f)) {}
  kavro_pdf_engine::Expected<std::vector<PrinterEntry>, PrintFailure> list() override { return failure; }
  kavro_pdf_engine::Expected<int, PrintFailure> submit(const PrintRequest&) override { return failure; }
};

TEST(PrintRules, FailuresSayWhatFailed) {
  TempDir dir;
  std::string pdf = kavro_test::text_pdf(dir.file("doc.pdf"), 1);
  using K = PrintFailure::Kind;
  // The kind picks the wording and the status fills it in: only Refused is shown as a CUPS code.
  // The unreadable file appears with and without a printer, since the message must not depend on
  // that.
  struct Case {
    PrintFailure failure;
    std::optional<std::string> printer;
    std::string message;
  } cases[] = {
      {{K::Unreadable, "/tmp/x.pdf: Permission denied"}, "p",
       "Stampa fallita: impossibile aprire il file da stampare (/tmp/x.pdf: Permission denied)"},
      {{K::Unreadable, "/tmp/x.pdf: Permission denied"}, std::nullopt,
       "Stampa fallita: impossibile aprire il file da stampare (/tmp/x.pdf: Permission denied)"},
      {{K::Refused, "client-error-not-possible"}, "p", "Stampa fallita (CUPS code: client-error-not-possible)"},
      {{K::UnknownPrinter, "p"}, "p", "Stampante sconosciuta: p"},
  };
  for (const auto& c : cases) {
    FailingPrinters printers(c.failure);
    auto r = kavro_desktop_lib::pdf::print::print_pdf(printers, pdf, std::nullopt, 1, c.printer);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(PrintRules, CopiesAreOneJobCappedAndOneWithoutAPrinter) {
  TempDir dir;
  std::string pdf = kavro_test::text_pdf(dir.file("doc.pdf"), 1);
  // Zero copies become 1, and 3 without a printer become 1. The 4000000000 does not fit a signed
  // 32-bit integer, so capping it after a conversion to int would see a negative number.
  struct Case {
    uint32_t copies;
    std::optional<std::string> printer;
    uint32_t sent;
  } cases[] = {{2, "p", 2}, {0, "p", 1}, {4000000000u, "p", kavro_desktop_lib::pdf::print::kMaxCopies}, {3, std::nullopt, 1}};
  for (const auto& c : cases) {
    RecordingPrinters printers;
    ASSERT_TRUE(kavro_desktop_lib::pdf::print::print_pdf(printers, pdf, std::nullopt, c.copies, c.printer).ok());
    // Copies are a count within a single job, never several jobs.
    ASSERT_EQ(printers.jobs.size(), 1u);
    EXPECT_EQ(printers.jobs[0].request.copies, c.sent) << c.copies;
    EXPECT_EQ(printers.jobs[0].request.printer, c.printer);
    // The whole document goes as it is, by its canonical path.
    EXPECT_EQ(printers.jobs[0].request.file, fs::canonical(pdf).string());
    EXPECT_EQ(printers.jobs[0].request.title, "doc.pdf");
  }
}

TEST(PrintRules, ADocumentNoReaderOpensIsRefusedNamingItAndNothingIsSent) {
  kavro_test::ensure_pdfium_search_dirs();  // the password is PDFium's verdict
  TempDir dir;
  const std::string plain = kavro_test::text_pdf(dir.file("plain.pdf"), 1);
  kavro_test::encrypt_pdf(plain, dir.file("locked.pdf"));
  // It has a PDF header and an end marker but no page tree or cross-reference table, so it gets
  // past a look at its first bytes and fails only when opened.
  kavro_test::write_bytes(dir.file("broken.pdf"), "%PDF-1.7\n1 0 obj << >> endobj\n%%EOF\n");
  const struct {
    const char* name;
    const char* code;
  } cases[] = {{"locked.pdf", "password_required"}, {"broken.pdf", "damaged_pdf"}};
  for (const auto& c : cases) {
    // Error messages name the canonical path, so the expected text must be resolved too in case
    // the temporary folder is reached through a link.
    const std::string file = fs::canonical(dir.file(c.name)).string();
    RecordingPrinters printers;
    auto direct = kavro_desktop_lib::pdf::print::print_pdf(printers, file, std::nullopt, 1, std::string("p"));
    ASSERT_FALSE(direct.ok()) << c.name;
    EXPECT_STREQ(direct.error().code(), c.code);
    EXPECT_EQ(direct.error().message().rfind("Stampa fallita: ", 0), 0u) << direct.error().message();
    EXPECT_NE(direct.error().message().find(file), std::string::npos) << direct.error().message();
    // The system dialog's whole-document choice too.
    kavro_test::ScriptedPrintDialog dialog;
    kavro_test::RecordingOpener opener;
    SystemServices system{printers, dialog, opener};
    dialog.answer(PrintChoice{"chosen printer", 1, std::nullopt});
    auto shown = kavro_desktop_lib::pdf::print::show_system_print_dialog(system, file, 1);
    ASSERT_FALSE(shown.ok()) << c.name;
    EXPECT_STREQ(shown.error().code(), c.code);
    // The same recorder served the direct call and the dialog call, so this one check covers both.
    EXPECT_TRUE(printers.jobs.empty()) << c.name;
  }
}

TEST(PrintRules, DialogRangesBecomeASubsetInAPrivateFolder) {
  TempDir dir;
  std::string pdf = kavro_test::text_pdf(dir.file("ten.pdf"), 10);
  struct Case {
    std::optional<std::vector<uint32_t>> pages;
    uint32_t copies;
    std::vector<int> printed;  // 1-based; empty: the document itself
  } cases[] = {
      {std::vector<uint32_t>{1, 2, 3}, 3, {2, 3, 4}},
      {std::vector<uint32_t>{7, 8, 9, 10, 11}, 0, {8, 9, 10}},  // beyond the document: absent
      {std::nullopt, 1, {}},
  };
  for (const auto& c : cases) {
    RecordingPrinters printers;
    kavro_test::ScriptedPrintDialog dialog;
    kavro_test::RecordingOpener opener;
    SystemServices system{printers, dialog, opener};
    dialog.answer(PrintChoice{"chosen printer", c.copies, c.pages});
    // The document has 10 pages but 12 are announced. That number only reaches the dialog; the
    // limit on the chosen pages comes from the document, so of indexes 7 to 11 only 7, 8 and 9
    // remain, printed as pages 8 to 10.
    auto r = kavro_desktop_lib::pdf::print::show_system_print_dialog(system, pdf, 12);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_TRUE(*r);
    ASSERT_EQ(dialog.shown().size(), 1u);
    EXPECT_EQ(dialog.shown()[0].total_pages, 12u);
    ASSERT_EQ(printers.jobs.size(), 1u);
    const auto& job = printers.jobs[0];
    EXPECT_EQ(job.request.printer, "chosen printer");
    EXPECT_EQ(job.request.copies, std::max(c.copies, 1u));
    if (c.printed.empty()) {
      EXPECT_EQ(job.request.file, fs::canonical(pdf).string());
      // A whole document is sent from its own path, so there is no temporary file whose removal
      // could be checked.
      continue;
    }
    // The name is fixed, so it is the folder around it that keeps two jobs apart, and that folder
    // must be removed along with the file.
    EXPECT_EQ(fs::path(job.request.file).filename(), "kavro_native_print.pdf");
    // Removed once the scheduler had it.
    EXPECT_FALSE(fs::exists(job.request.file));
    EXPECT_FALSE(fs::exists(fs::path(job.request.file).parent_path()));
    // The job's own file is gone by now, and the PDF tools need a path, so the recorded bytes are
    // written out again.
    kavro_test::write_bytes(dir.file("subset.pdf"), job.bytes);
    EXPECT_TRUE(kavro_test::qpdf_check_clean(dir.file("subset.pdf")));
    std::vector<std::string> want;
    for (int p : c.printed) want.push_back("Kavro page " + std::to_string(p));
    EXPECT_EQ(page_titles(dir.file("subset.pdf")), want);
  }
}

TEST(PrintRules, DialogCancelledOrEmptyRange) {
  TempDir dir;
  std::string pdf = kavro_test::text_pdf(dir.file("doc.pdf"), 2);
  RecordingPrinters printers;
  kavro_test::ScriptedPrintDialog dialog;
  kavro_test::RecordingOpener opener;
  SystemServices system{printers, dialog, opener};
  // No answer has been scripted yet, which the dialog treats as a cancel. That is a success
  // holding false, not an error.
  auto cancelled = kavro_desktop_lib::pdf::print::show_system_print_dialog(system, pdf, 2);
  ASSERT_TRUE(cancelled.ok());
  EXPECT_FALSE(*cancelled);
  // Indexes 5 and 6 fit the announced 8 pages but not the document's 2. Once both are dropped
  // nothing is left, and that is refused instead of sending an empty job.
  dialog.answer(PrintChoice{"p", 1, std::vector<uint32_t>{5, 6}});
  auto beyond = kavro_desktop_lib::pdf::print::show_system_print_dialog(system, pdf, 8);
  ASSERT_FALSE(beyond.ok());
  EXPECT_STREQ(beyond.error().code(), "no_pages_selected");
  EXPECT_TRUE(printers.jobs.empty());
  // A refused path never shows the dialog.
  auto refused = kavro_desktop_lib::pdf::print::show_system_print_dialog(system, "/etc/hostname", 1);
  EXPECT_FALSE(refused.ok());
  // The two showings are the cancelled and the out-of-range call; the path check comes before the
  // dialog, so the third call adds none.
  EXPECT_EQ(dialog.shown().size(), 2u);
}

}  // namespace
