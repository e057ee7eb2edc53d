/*
 * Converts a PDF to DOCX by running an external helper, then judges success by the helper's exit
 * and by the state of the output file. The command calls pdf_to_docx, which validates the paths,
 * locates the helper and sets its limits before run_docx_converter starts it. The output is
 * stamped before and after the run, so a DOCX left by an earlier conversion does not pass for a
 * new one.
 */
#include "src/pdf/convert/docx.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "src/command_surface.h"
#include "src/path_guard.h"
#include "src/pdf/document/output_target.h"
#include "src/pdf/encoding/unicode_text.h"

namespace kavro_desktop_lib::pdf::convert {

namespace {

using nlohmann::json;

// What identifies one version of a file: a rename over it or a rewrite changes it.
struct FileStamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{}, ctime{};
  off_t size = 0;
  bool operator==(const FileStamp& o) const {
    return exists == o.exists && dev == o.dev && ino == o.ino && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec &&
           size == o.size;
  }
};

// When stat fails the stamp stays at its defaults, so two failed looks at a path compare equal.
FileStamp stamp(const std::string& path) {
  FileStamp s;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return s;
  s = {true, st.st_dev, st.st_ino, st.st_mtim, st.st_ctim, st.st_size};
  return s;
}


}  // namespace

std::optional<std::string> find_pdf2docx_converter() {
  return child_process::find_helper("pdf2docx", "pdf2docx-convert");
}

Status run_docx_converter(const std::string& program, const std::string& input, const std::string& output,
                          const child_process::Options& options_in) {
  child_process::Options options = options_in;
  size_t slash = output.rfind('/');
  // The helper works in the output's folder: "/tmp/a/x.docx" gives "/tmp/a", "/x.docx" gives "/",
  // and a bare "x.docx" gives ".".
  options.cwd = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : output.substr(0, slash);
  const FileStamp before = stamp(output);
  auto run = child_process::run(program, {input, output}, options);
  if (!run.ok()) return KavroError::pdf("Errore avvio convertitore: " + run.error().message());
  // Tested before the exit code so that a timeout gets its own message instead of the general
  // failure text.
  if (run->timed_out)
    return KavroError::pdf("Conversione interrotta: il convertitore non ha risposto entro il tempo limite");
  if (run->exit_code != 0) {
    std::string err = text::utf8_lossy(run->err), out = text::utf8_lossy(run->out);
    // With exceptions off, output that is not JSON yields a discarded value and falls through to
    // the messages below.
    json answer = json::parse(out, nullptr, false);
    if (!answer.is_discarded() && answer.is_object()) {
      // An "error" string on standard output, as in {"error": "Permission denied: x.docx"}, takes
      // precedence over the signal and over standard error.
      auto it = answer.find("error");
      if (it != answer.end() && it->is_string()) {
        std::string text = it->get<std::string>();
        if (text.find("Permission denied") != std::string::npos)
          return KavroError::pdf("Impossibile scrivere il file. Chiudi il documento se è aperto in Word e riprova.");
        return KavroError::pdf(text);
      }
    }
    if (run->signal != 0)
      return KavroError::pdf("Conversione interrotta: il convertitore si è arrestato (memoria insufficiente o errore interno)");
    return KavroError::pdf("Conversione fallita: " + (err.empty() ? out : err));
  }
  FileStamp after = stamp(output);
  // Exit code 0 is not enough: the file must exist and differ from its earlier stamp, so an
  // untouched old file is reported as not created.
  if (!after.exists || after == before) return KavroError::pdf_coded("docx_not_created", "Il file DOCX non è stato creato");
  return ok_status();
}

Status pdf_to_docx(const std::string& path_text, const std::string& output_text) {
  KAVRO_TRY(std::string input, path_guard::validate_read_path(path_text));
  KAVRO_TRY(std::string output, path_guard::validate_write_path(output_text));
  struct stat st;
  // Checked before the helper is looked up, so a missing input is reported as such even where no
  // converter is installed.
  if (::stat(input.c_str(), &st) != 0) return KavroError::file_not_found(input);
  KAVRO_CHECK(refuse_output_is_input(input, output));
  auto program = find_pdf2docx_converter();
  if (!program)
    return KavroError::pdf(
        "Convertitore pdf2docx non trovato. Verificare che pdf2docx-convert sia presente nella cartella resources/pdf2docx/");
  // The working directory is not set here, since run_docx_converter derives it from the output
  // path and overwrites it.
  child_process::Options options;
  options.time_limit = kDocxTimeLimit;
  options.address_space_limit = child_process::helper_memory_limit();
  return run_docx_converter(*program, input, output, options);
}

namespace {

using commands::Args;
using commands::Supplied;

KAVRO_COMMAND(pdf_to_docx, [](const Args& a, const Supplied&) -> Result<json> {
  // The result is the file at outputPath, so a successful call answers with JSON null.
  KAVRO_CHECK(pdf_to_docx(a.text("path"), a.text("outputPath")));
  return json(nullptr);
});
KAVRO_FILE_WRITER(pdf_to_docx);

}  // namespace

}  // namespace kavro_desktop_lib::pdf::convert
