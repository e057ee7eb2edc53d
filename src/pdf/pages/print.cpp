/*
 * Sends PDFs to the print scheduler and hands files or web addresses to the system's default
 * handler, through the service objects each function is given. Both print paths check the input
 * path, build a PrintTarget (the document itself, or a qpdf copy holding just the chosen pages)
 * and submit it. The target must stay alive until submit returns, because its destruction removes
 * the temporary file. The dialog path first asks the user, and works on the document only after a
 * confirmed choice. The commands at the end decode arguments, call these functions and turn the
 * results into JSON.
 */
#include "src/pdf/pages/print.h"

#include <sys/stat.h>

#include <set>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "src/command_surface.h"
#include "src/path_guard.h"
#include "src/pdf/document/document.h"
#include "src/pdf/document/output_check.h"
#include "src/util/fs_util.h"
#include "src/util/json_order.h"

namespace kavro_desktop_lib::pdf::print {

using nlohmann::json;

namespace {

// The texts of a failed request: the scheduler's status takes the place the
// shell's return code had.
KavroError print_error(const PrintFailure& f, const char* prefix) {
  if (f.kind == PrintFailure::Kind::UnknownPrinter) return KavroError::pdf("Stampante sconosciuta: " + f.status);
  // Nothing reached the scheduler: no scheduler status to show.
  if (f.kind == PrintFailure::Kind::Unreadable)
    return KavroError::pdf("Stampa fallita: impossibile aprire il file da stampare (" + f.status + ")");
  std::string status = f.status;
  if (f.kind == PrintFailure::Kind::NoDefault) status += ": nessuna stampante predefinita";
  // `prefix` ends inside an open parenthesis, as in "Stampa fallita (code: ", and this closes it.
  // The unknown printer and unreadable file cases have returned already, with texts of their own
  // that ignore the prefix.
  return KavroError::pdf(prefix + status + ")");
}

KavroError no_pages() { return KavroError::pdf_coded("no_pages_selected", "Nessuna pagina valida selezionata"); }

std::string file_name(const std::string& canonical) {
  size_t slash = canonical.rfind('/');
  return slash == std::string::npos ? canonical : canonical.substr(slash + 1);
}

// The file a job prints: the document itself, or a subset of its pages in
// a private folder that goes away with this object.
struct PrintTarget {
  // Empty when `file` is the user's own document, so destroying the target removes nothing then.
  std::optional<fs_util::TempFolder> folder;
  std::string file;
};

struct SubsetTexts {
  const char* file_name;
  const char* folder_failed;  // prefix of a folder failure
  const char* save_failed;    // prefix of a save failure
  // For a 5-page document and indexes {0, 9}, true refuses the job, while false drops index 9 and
  // prints the first page.
  bool refuse_outside;        // an index past the end refuses the whole request
};

// Loads the document (qpdf, no PDFium repair), keeps the pages whose
// 0-based index is listed, in document order, and saves the rest as a whole.
Result<PrintTarget> write_subset(const std::string& canonical, const std::vector<uint32_t>& indexes,
                                 const SubsetTexts& t) {
  auto loaded = document::load_qpdf(canonical);
  if (!loaded.ok()) return KavroError::pdf("Caricamento fallito: " + loaded.error().message());
  QPDF& pdf = *loaded.value();
  // Holds 1-based page numbers, sorted and without duplicates. They are 64-bit so that index
  // 4294967295 becomes 4294967296 instead of wrapping to 0.
  std::set<uint64_t> keep;
  for (uint32_t i : indexes) keep.insert(uint64_t(i) + 1);
  uint64_t kept = 0;
  try {
    QPDFPageDocumentHelper helper(pdf);
    // This vector is a snapshot: removing pages from the document below doesn't shift its entries,
    // so `number - 1` stays the right position throughout the loop.
    auto pages = helper.getAllPages();
    const uint64_t n = pages.size();
    bool outside = !keep.empty() && *keep.rbegin() > n;
    if (outside && t.refuse_outside) return no_pages();
    // Reached with pages past the end only when those are tolerated: if even the smallest number
    // is too large, no listed page exists. An empty list is refused here as well.
    if (keep.empty() || *keep.begin() > n) return no_pages();
    // Indexes {2, 0, 2} in a 4-page document give keep = {1, 3}: pages 2 and 4 are removed and
    // `kept` ends at 2.
    for (uint64_t number = 1; number <= n; ++number)
      if (!keep.count(number)) helper.removePage(pages[number - 1]);
      else ++kept;
  } catch (const std::exception& e) {
    return KavroError::pdf(std::string("Caricamento fallito: ") + e.what());
  }
  // Created only after the selection is accepted, so a refused request makes no folder.
  auto folder = fs_util::TempFolder::create("kavro-print-");
  if (!folder.ok()) return KavroError::pdf(t.folder_failed + folder.error().message());
  // The target owns the folder before the save starts, so a failed save removes it on return.
  PrintTarget target{std::move(folder).value(), {}};
  target.file = target.folder->file(t.file_name);
  // `kept` tells the verifier how many pages the saved file is expected to have.
  auto saved = document::save_qpdf(pdf, target.file, false, 0777, output_check::verifier({canonical, kept, {}, {}}));
  if (!saved.ok()) return KavroError::pdf(t.save_failed + saved.error().message());
  return target;
}

// A document no reader opens (damaged, locked by a password, not a PDF)
// would reach the printer as an empty job: its failure names the file, and
// keeps the reason's code.
Status refuse_unreadable(const std::string& canonical) {
  // Two kinds of failure: one of the call itself is passed on unchanged by KAVRO_TRY, while a
  // document that can't be opened arrives inside a successful result and gets the print text
  // below.
  KAVRO_TRY(auto opened, document::read_pdf_info_in_helper(canonical));
  if (!opened.unreadable) return ok_status();
  const KavroError& why = *opened.unreadable;
  std::string message = "Stampa fallita: " + why.message();
  // The path is added only if the reason doesn't already contain it, so it isn't shown twice.
  if (message.find(canonical) == std::string::npos) message += " (" + canonical + ")";
  return KavroError::pdf_coded(why.code(), message);
}

// The document itself when no pages are chosen, else the subset.
Result<PrintTarget> print_target(const std::string& canonical, const std::optional<std::vector<uint32_t>>& pages,
                                 const SubsetTexts& t) {
  // A missing list and an empty one differ: without a list the whole file prints, while an empty
  // list goes to write_subset and ends in no_pages.
  if (!pages) {
    KAVRO_CHECK(refuse_unreadable(canonical));
    return PrintTarget{std::nullopt, canonical};
  }
  return write_subset(canonical, *pages, t);
}

// 0 becomes 1 and 5000 becomes 999; values from 1 to kMaxCopies pass unchanged.
uint32_t capped_copies(uint32_t copies) { return copies < 1 ? 1 : copies > kMaxCopies ? kMaxCopies : copies; }

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

KAVRO_FIELD_ORDER(PrinterInfo, "name", "driver", "port", "is_default");

json printer_json(const PrinterEntry& p) {
  return json{{"name", p.name}, {"driver", p.driver}, {"port", p.port}, {"is_default", p.is_default}};
}

Result<std::vector<PrinterEntry>> list_printers(Printers& printers) {
  auto listed = printers.list();
  if (listed.ok()) return std::move(listed).value();
  if (listed.error().kind == PrintFailure::Kind::Unreachable)
    return KavroError::pdf("Impossibile elencare stampanti: " + listed.error().status);
  return KavroError::pdf("Errore CUPS nell'elenco stampanti (" + listed.error().status + ")");
}

Status print_pdf(Printers& printers, const std::string& path_text,
                 const std::optional<std::vector<uint32_t>>& pages, uint32_t copies,
                 const std::optional<std::string>& printer) {
  KAVRO_TRY(std::string path, path_guard::validate_read_path(path_text));
  KAVRO_TRY(PrintTarget target, print_target(path, pages, {"kavro_print_temp.pdf", "Creazione temp dir fallita: ",
                                                           "Salvataggio temp fallito: ", true}));
  // The job is titled with the document's own name, not the temporary file's. Without a named
  // printer the requested `copies` is ignored and 1 is sent.
  PrintRequest request{printer, target.file, file_name(path), printer ? capped_copies(copies) : 1};
  auto job = printers.submit(request);
  if (!job.ok()) return print_error(job.error(), printer ? "Stampa fallita (CUPS code: " : "Stampa nativa fallita (code: ");
  return ok_status();
}

Result<bool> show_system_print_dialog(SystemServices& system, const std::string& path_text,
                                      uint32_t total_pages) {
  KAVRO_TRY(std::string path, path_guard::validate_read_path(path_text));
  // An empty choice means the user cancelled, which is answered with false and not with an error.
  auto choice = system.print_dialog.run(file_name(path), total_pages);
  if (!choice) return false;
  KAVRO_TRY(PrintTarget target, print_target(path, choice->pages,
                                             {"kavro_native_print.pdf", "Salvataggio temp: ", "Salvataggio temp: ", false}));
  auto job = system.printers.submit({choice->printer, target.file, file_name(path), capped_copies(choice->copies)});
  if (!job.ok()) return print_error(job.error(), "Stampa fallita (code: ");
  return true;
}

Status open_in_system(Opener& opener, const std::string& path_text) {
  std::optional<std::string> failed;
  if (starts_with(path_text, "http://") || starts_with(path_text, "https://")) {
    failed = opener.open_url(path_text);
  } else {
    struct stat st;
    // Text with neither web prefix must name something that exists. Testing this before path_guard
    // gives a missing path or another scheme this one message.
    if (::stat(path_text.c_str(), &st) != 0) return KavroError::pdf("Invalid path or URL scheme");
    KAVRO_TRY(std::string path, path_guard::validate_read_path(path_text));
    failed = opener.open_file(path);
  }
  if (failed) return KavroError::pdf("Apertura sistema fallita: " + *failed);
  return ok_status();
}

namespace {
using commands::Args;
using commands::Supplied;
}  // namespace

KAVRO_COMMAND(list_printers, [](const Args&, const Supplied& s) -> Result<json> {
  KAVRO_TRY(auto printers, list_printers(s.system.printers));
  // Starting from an explicit array makes a system without printers answer [] and not null.
  json out = json::array();
  for (const auto& p : printers) out.push_back(printer_json(p));
  return out;
});

KAVRO_COMMAND(print_pdf, [](const Args& a, const Supplied& s) -> Result<json> {
  // `pages` and `printer` stay optional on the way through, since print_pdf treats an absent value
  // differently from an empty one.
  KAVRO_CHECK(print_pdf(s.system.printers, a.text("path"), a.opt_u32s("pages"), a.u32("copies"), a.opt_text("printer")));
  return json(nullptr);
});

KAVRO_COMMAND(show_system_print_dialog, [](const Args& a, const Supplied& s) -> Result<json> {
  KAVRO_TRY(bool printed, show_system_print_dialog(s.system, a.text("path"), a.u32("totalPages")));
  return json(printed);
});

KAVRO_COMMAND(open_in_system, [](const Args& a, const Supplied& s) -> Result<json> {
  KAVRO_CHECK(open_in_system(s.system.opener, a.text("path")));
  return json(nullptr);
});

}  // namespace kavro_desktop_lib::pdf::print
