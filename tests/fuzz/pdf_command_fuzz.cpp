// Opening arbitrary bytes as a PDF and running one command body on them:
// the first byte picks the command (fuzz_corpus.h), the rest is the file.
// Each command gets fixed, valid arguments; what it writes goes to a
// scratch file. Failures are answers; only crashes, leaks and undefined
// behaviour are findings.
#include <filesystem>

#include "src/auth_state.h"
#include "src/command_surface.h"
#include "src/startup.h"
#include "src/util/app_handle.h"
#include "tests/fuzz/fuzz_corpus.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/pdf_fixtures.h"
#include "tests/sign_fixtures.h"

namespace commands = kavro_desktop_lib::commands;
using nlohmann::json;

namespace {

// Builds the argument object for one entry of kPdfCommands. A command without a branch here falls
// through to the last line and gets only its path, so a new one that needs more arguments needs
// its own branch.
json arguments(std::string_view command, const std::string& in, const std::string& out) {
  const json null;
  if (command == "get_page_dimensions" || command == "extract_page_text" || command == "get_text_blocks")
    return {{"path", in}, {"pageIndex", 0}};
  if (command == "render_page") return {{"path", in}, {"pageIndex", 0}, {"options", {{"scale", 0.25}}}};
  if (command == "search_pdf") return {{"path", in}, {"query", "e"}, {"mode", "exact"}};
  // json::array states outright that the value is a list; a brace list with a single element can
  // otherwise collapse into that element.
  if (command == "apply_redactions")
    return {{"path", in}, {"outputPath", out},
            {"redactions", json::array({{{"page", 0}, {"x", 0}, {"y", 0}, {"width", 300}, {"height", 400},
                                         {"color", "#000000"}}})}};
  if (command == "compress_pdf") return {{"path", in}, {"outputPath", out}};
  if (command == "delete_page") return {{"path", in}, {"pageIndex", 0}, {"outputPath", out}};
  if (command == "rotate_all_pages") return {{"path", in}, {"degrees", 90}, {"outputPath", out}};
  if (command == "apply_text_edits")
    return {{"path", in}, {"pageIndex", 0},
            {"edits", json::array({{{"x", 72}, {"y", 700}, {"width", 200}, {"height", 20}, {"original_text", "Hello"},
                                    {"new_text", "Ciao"}, {"font_size", 12}, {"color", "#000000"}}})}};
  // The two annotations do not overlap: the redaction spans y 50 to 150 and the text box y 300 to
  // 330.
  if (command == "flatten_annotations")
    return {{"path", in}, {"outputPath", out},
            {"annotations", json::array({{{"type", "redact"}, {"page_index", 0}, {"x", 50}, {"y", 50}, {"width", 200},
                                          {"height", 100}, {"color", "#000000"}},
                                         {{"type", "text"}, {"page_index", 0}, {"x", 60}, {"y", 300}, {"width", 200},
                                          {"height", 30}, {"color", "#ff0000"}, {"text", "nota"}}})}};
  if (command == "add_watermark")
    return {{"path", in}, {"outputPath", out}, {"watermarkText", "BOZZA"}, {"watermarkImage", null},
            {"fontSize", 24}, {"opacity", 0.5}, {"rotation", 45}, {"color", "#888888"}, {"position", "center"},
            {"fontFamily", null}, {"scale", null}};
  if (command == "sign_pdf_x509")
    return {{"path", in}, {"outputPath", out}, {"certificatePath", sign_test::rsa().p12},
            {"certificatePassword", sign_test::kPassword}, {"reason", "prova"}, {"location", null},
            {"sigPage", 0}, {"sigX", 50}, {"sigY", 50}, {"sigWidth", 150}, {"sigHeight", 50}};
  // sound.pdf is written once by LLVMFuzzerInitialize; the batch folder is removed after each run.
  if (command == "batch_process")
    return {{"files", {in, kavro_fuzz::scratch_dir() + "/sound.pdf"}}, {"operation", "watermark"},
            {"outputDir", kavro_fuzz::scratch_dir() + "/batch"}, {"params", {{"text", "BOZZA"}}}};
  return {{"path", in}};  // open_pdf, verify_pdf_signature, get_bookmarks
}

}  // namespace

// libFuzzer calls this once, before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The target ignores the failures commands answer with, so a missing PDFium would go unnoticed
  // unless it stopped the process here.
  if (!kavro_fuzz::use_source_pdfium()) kavro_fuzz::fail("PDFium does not load");
  (void)sign_test::rsa();  // the identity is made once, before the runs
  kavro_fuzz::write_scratch("sound.pdf", kavro_test::outline_pdf("5 0 R"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // These live for the whole process, so whatever state a command leaves in them is there for the
  // next input. supplied is built from the other three and must come after them.
  static kavro_desktop_lib::NullAppHandle app;
  static kavro_desktop_lib::AuthState auth;
  static kavro_desktop_lib::PendingFile pending;
  static const commands::Supplied supplied{app, auth, pending, kavro_test::test_system()};
  kavro_fuzz::Input input(data, size);
  // With 17 commands, byte 18 picks entry 1, get_page_dimensions. An empty input reads as byte 0
  // and runs open_pdf on an empty file.
  std::string_view command = kavro_fuzz::kPdfCommands[input.byte() % kavro_fuzz::kPdfCommands.size()];
  // The command byte must be taken first, as rest() hands over everything left. in.pdf is
  // rewritten for each input, so no change a command makes to it carries over.
  const std::string in = kavro_fuzz::write_scratch("in.pdf", input.rest());
  const std::string out = kavro_fuzz::scratch_dir() + "/out.pdf";
  const commands::CommandEntry* entry = commands::find_entry(command);
  const commands::CommandBody* body = commands::find_body(command);
  // A name in kPdfCommands that the application does not register stops the run, rather than
  // quietly leaving that command untested.
  if (!entry || !body) kavro_fuzz::fail("command " + std::string(command) + " is not registered");
  (void)commands::run_command(*entry, *body, commands::Payload::of(arguments(command, in, out)), supplied);
  // Output is cleared so that the next input does not meet this one's files. The error_code
  // overloads keep a failed removal from throwing out of the target.
  std::error_code ec;
  std::filesystem::remove(out, ec);
  std::filesystem::remove_all(kavro_fuzz::scratch_dir() + "/batch", ec);
  return 0;
}
