/*
 * Runs OCR in a child process and turns what it prints into events, a result or an error. ocr_pdf
 * validates the paths and the language, finds the program and sets its limits; run_ocr_process
 * then reads the output line by line, emits progress as it comes and decides the outcome once the
 * run has returned. ocr_check_tesseract runs a different program, only for its version text. The
 * commands at the end convert either answer to JSON.
 */
#include "src/pdf/ocr/ocr.h"

#include <sys/stat.h>

#include "src/command_surface.h"
#include "src/path_guard.h"
#include "src/pdf/document/output_target.h"
#include "src/pdf/encoding/unicode_text.h"
#include "src/util/json_order.h"

namespace kavro_desktop_lib::pdf::ocr {

namespace {

using nlohmann::json;

// Progress fields come from another process, so a missing, negative, fractional or non-numeric
// value counts as 0 instead of throwing; 3.0 is stored as a float and gives 0 too.
uint64_t unsigned_of(const json& obj, const char* key) {
  if (!obj.is_object()) return 0;
  auto it = obj.find(key);
  if (it == obj.end()) return 0;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<uint64_t>(it->get<int64_t>());
  return 0;
}

std::string text_of(const json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void emit_progress(AppHandle& app, const OcrProgress& p) {
  try {
    app.emit("ocr-progress", p.to_json());
  } catch (...) {
    // A lost progress event never fails the run.
  }
}


}  // namespace

KAVRO_FIELD_ORDER(OcrProgress, "current_page", "total_pages", "status");
KAVRO_FIELD_ORDER(OcrResult, "pages_processed", "output_path");

json OcrProgress::to_json() const {
  json j = json::object();
  j["current_page"] = current_page;
  j["total_pages"] = total_pages;
  j["status"] = status;
  return j;
}

json OcrResult::to_json() const {
  json j = json::object();
  j["pages_processed"] = pages_processed;
  j["output_path"] = output_path;
  return j;
}

Result<std::string> validate_ocr_language(const std::string& language) {
  const std::string trimmed = text::trim_ws(language);
  auto refuse = [&] { return KavroError::pdf("Lingua OCR non valida: " + language); };
  if (trimmed.empty() || trimmed.size() > 64) return refuse();  // longer in bytes than in characters: refused below anyway
  size_t start = 0;
  while (true) {
    // With "ita+eng" the first part is "ita" and start moves to 4; the second search finds no
    // plus, so "eng" is the last part. A leading, doubled or trailing plus yields an empty part,
    // which the length check refuses.
    size_t plus = trimmed.find('+', start);
    std::string_view part = std::string_view(trimmed).substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    if (part.size() < 3 || part.size() > 8) return refuse();
    for (char c : part)
      if (!((c >= 'a' && c <= 'z') || c == '_')) return refuse();
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  return trimmed;
}

std::optional<std::string> find_ocr_process() { return child_process::find_helper("ocr", "ocr-process"); }

// The outcome is settled in a fixed order: failure to run, an error the child reported, timeout,
// death by signal without a result, then a reported success. A success already read therefore
// outlives a later crash or non-zero exit, but not a timeout.
Result<OcrResult> run_ocr_process(const std::string& program, const std::string& input, const std::string& output,
                                  const std::string& language, AppHandle& app, const child_process::Options& options) {
  std::optional<OcrResult> pending;
  std::optional<std::string> failure;
  auto on_line = [&](std::string_view raw) -> bool {
    std::string line = text::trim_ws(raw);
    // Output that is not a JSON object is skipped, so stray log lines from the child do not end
    // the run.
    if (line.empty() || line[0] != '{') return true;
    json v = json::parse(line, nullptr, false);
    if (v.is_discarded() || !v.is_object()) return true;
    // One line may carry several of these keys; an error returns before success is looked at, and
    // a later success line replaces an earlier one.
    if (auto it = v.find("progress"); it != v.end()) {
      OcrProgress p{unsigned_of(*it, "current_page"), unsigned_of(*it, "total_pages"), text_of(*it, "status")};
      emit_progress(app, p);
    }
    if (auto it = v.find("error"); it != v.end() && it->is_string()) {
      failure = it->get<std::string>();
      return false;
    }
    if (auto it = v.find("success"); it != v.end() && it->is_boolean() && it->get<bool>()) {
      OcrResult r;
      r.pages_processed = unsigned_of(v, "pages_processed");
      auto path = v.find("output_path");
      r.output_path = path != v.end() && path->is_string() ? path->get<std::string>() : output;
      pending = std::move(r);
    }
    return true;
  };
  auto run = child_process::run(program, {input, output, "--lang", language, "--dpi", "150"}, options, on_line);
  if (!run.ok()) return KavroError::pdf("Errore avvio OCR: " + run.error().message());
  if (failure) return KavroError::pdf(*failure);
  if (run->timed_out)
    return KavroError::pdf("OCR interrotto: il processore OCR non ha risposto entro il tempo limite");
  if (!pending && run->signal != 0)
    return KavroError::pdf_coded("ocr_failed",
                                 "OCR interrotto: il processore OCR si è arrestato (memoria insufficiente o errore interno)");
  if (pending) {
    emit_progress(app, OcrProgress{pending->pages_processed, pending->pages_processed, "OCR completato!"});
    return std::move(pending).value();
  }
  // Exit code 0 is not enough: without a success line there is no page count to answer, so this is
  // an error too.
  if (run->exit_code == 0) return KavroError::pdf_coded("ocr_no_result", "OCR non ha prodotto risultati");
  return KavroError::pdf_coded("ocr_failed", "OCR fallito con errore sconosciuto");
}

Result<OcrResult> ocr_pdf(const std::string& path_text, const std::string& output_text, const std::string& language,
                          AppHandle& app) {
  // The validated forms, not the arguments, are what goes on to the child. These checks come
  // before the search for the program, so a bad argument is reported even where OCR is not
  // installed.
  KAVRO_TRY(std::string input, path_guard::validate_read_path(path_text));
  KAVRO_TRY(std::string output, path_guard::validate_write_path(output_text));
  KAVRO_TRY(std::string lang, validate_ocr_language(language));
  KAVRO_CHECK(convert::refuse_folder_output(output));
  auto program = find_ocr_process();
  if (!program)
    return KavroError::pdf("Processore OCR non trovato. Verificare che ocr-process sia presente nella cartella resources/ocr/");
  child_process::Options options;
  options.time_limit = kOcrTimeLimit;
  options.idle_limit = kOcrIdleLimit;
  options.address_space_limit = child_process::helper_memory_limit();
  return run_ocr_process(*program, input, output, lang, app, options);
}

std::optional<std::string> find_tesseract() { return child_process::find_helper("tesseract", "tesseract"); }

std::optional<std::string> first_line(std::string_view text) {
  if (text.empty()) return std::nullopt;
  size_t lf = text.find('\n');
  if (lf == std::string_view::npos) return std::string(text);
  std::string_view line = text.substr(0, lf);
  // "v5\r\nabc" gives "v5". A CR is dropped only before an LF; text without an LF is returned
  // whole above.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

Result<std::string> ocr_check_tesseract() {
  auto program = find_tesseract();
  if (!program)
    return KavroError::pdf(std::string("Tesseract OCR non trovato. Posizionare tesseract e tessdata/ in resources/tesseract/ "
                                       "o installare da ") + kTesseractDownloadUrl);
  child_process::Options options;
  options.time_limit = kTesseractVersionLimit;
  std::string dir = program->substr(0, program->rfind('/'));
  struct stat st;
  if (!dir.empty() && ::stat((dir + "/tessdata").c_str(), &st) == 0) options.env_set.emplace_back("TESSDATA_PREFIX", dir);
  auto run = child_process::run(*program, {"--version"}, options);
  if (!run.ok()) return KavroError::pdf("Errore esecuzione Tesseract: " + run.error().message());
  if (run->timed_out) return KavroError::pdf("Errore esecuzione Tesseract: nessuna risposta entro il tempo limite");
  // Bytes that are not UTF-8 are replaced here, since nlohmann::json by default throws on them
  // when the answer is serialised.
  std::string out = text::utf8_lossy(run->out), err = text::utf8_lossy(run->err);
  // The version may arrive on stderr, so that is used when stdout is blank. The variable hides the
  // namespace text only for plain uses; a name before :: is looked up among namespaces and types.
  const std::string& text = text::is_blank(out) ? err : out;
  return first_line(text).value_or("Tesseract installato");
}

namespace {

using commands::Args;
using commands::Supplied;

KAVRO_COMMAND(ocr_pdf, [](const Args& a, const Supplied& s) -> Result<json> {
  KAVRO_TRY(OcrResult r, ocr_pdf(a.text("path"), a.text("outputPath"), a.text("language"), s.app));
  return r.to_json();
});
KAVRO_FILE_WRITER(ocr_pdf);

KAVRO_COMMAND(ocr_check_tesseract, [](const Args&, const Supplied&) -> Result<json> {
  KAVRO_TRY(std::string version, ocr_check_tesseract());
  return json(std::move(version));
});

}  // namespace

}  // namespace kavro_desktop_lib::pdf::ocr
