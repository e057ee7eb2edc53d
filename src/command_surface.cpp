/*
 * Turns a command name and a JSON payload into a reply. A fixed table declares the arguments of
 * each command, while bodies, routes, record readers and the list of file writers are registered
 * at run time in one store behind one mutex. A Dispatcher first asks its early answers, then looks
 * the name up, refuses ambiguous or too deeply nested payloads, and runs the command on the
 * calling thread if it is synchronous or else on the worker pool. There a route may answer first;
 * otherwise the arguments are decoded and the body runs. A body must be registered before its
 * command is invoked, or the caller is told that the command was not found.
 */
#include "src/command_surface.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>

#include "src/early_answers.h"
#include "src/engine_pool/file_write_lock.h"
#include "src/util/json_decode.h"
#include "src/util/logging.h"
#include "src/util/worker_pool.h"

namespace kavro_desktop_lib::commands {

namespace {

// Through the application's log, which kavro-invoke keeps off its answer.
constexpr const char* kLogTarget = "kavro::commands";

using T = ArgType;

// One row per command: its name, its arguments and, for a command that runs on the calling thread,
// a final true. Arguments are decoded in the order given, so the first bad one is the one
// reported. A Record's third value must equal a name given to register_record_reader, and a new
// command name must fit the length bounds in Dispatcher::run.
std::vector<CommandEntry> build_table() {
  return {
      {"create_share_link", {{"apiBase", T::Text}, {"accessToken", T::Secret}, {"documentId", T::Text}, {"expiresInDays", T::OptU32}}},
      {"refresh_access_token", {}},
      {"get_access_token", {}},
      {"logout", {}},
      {"handle_callback", {{"url", T::Text}}},
      {"start_login", {}},
      {"flatten_annotations", {{"path", T::Text}, {"annotations", T::Record, "FlattenAnnotationList"}, {"outputPath", T::OptText},
                               {"checkCharacters", T::OptBool}}},
      {"pdf_to_csv", {{"path", T::Text}, {"outputPath", T::Text}}},
      {"pdf_to_txt", {{"path", T::Text}, {"outputPath", T::Text}}},
      {"list_pdf_files", {{"dirPath", T::Text}}},
      {"find_existing_files", {{"dirPath", T::Text}, {"names", T::TextList}}},
      {"get_home_dir", {}},
      {"apply_text_edits", {{"path", T::Text}, {"pageIndex", T::U32}, {"edits", T::Record, "TextEditPayloadList"},
                            {"checkCharacters", T::OptBool}}},
      {"get_text_block_at_position", {{"path", T::Text}, {"pageIndex", T::U32}, {"pdfX", T::F32}, {"pdfY", T::F32}}},
      {"get_text_blocks", {{"path", T::Text}, {"pageIndex", T::U32}}},
      {"verify_pdf_signature", {{"path", T::Text}}},
      {"sign_pdf_x509", {{"path", T::Text}, {"outputPath", T::Text}, {"certificatePath", T::Text}, {"certificatePassword", T::Secret},
                         {"reason", T::OptText}, {"location", T::OptText}, {"sigPage", T::U32}, {"sigX", T::F64},
                         {"sigY", T::F64}, {"sigWidth", T::F64}, {"sigHeight", T::F64}}},
      {"read_certificate_info", {{"certificatePath", T::Text}, {"certificatePassword", T::Secret}}},
      {"pdf_to_docx", {{"path", T::Text}, {"outputPath", T::Text}}},
      {"ocr_check_tesseract", {}},
      {"ocr_pdf", {{"path", T::Text}, {"outputPath", T::Text}, {"language", T::Text}}},
      {"compare_pdfs", {{"pathA", T::Text}, {"pathB", T::Text}}},
      {"apply_redactions", {{"path", T::Text}, {"outputPath", T::Text}, {"redactions", T::Record, "RedactionAreaList"}}},
      {"batch_process", {{"files", T::TextList}, {"operation", T::Text}, {"outputDir", T::Text}, {"params", T::Record, "BatchParams"}}},
      {"images_to_pdf", {{"imagePaths", T::TextList}, {"outputPath", T::Text}, {"paperSize", T::Text}, {"margin", T::F32}}},
      {"add_watermark", {{"path", T::Text}, {"outputPath", T::Text}, {"watermarkText", T::OptText}, {"watermarkImage", T::OptText},
                         {"fontSize", T::F32}, {"opacity", T::Opacity}, {"rotation", T::F32}, {"color", T::Text},
                         {"position", T::Text}, {"fontFamily", T::OptText}, {"scale", T::OptF32},
                         {"checkCharacters", T::OptBool}}},
      {"show_system_print_dialog", {{"path", T::Text}, {"totalPages", T::U32}}},
      {"list_printers", {}},
      {"print_pdf", {{"path", T::Text}, {"pages", T::OptU32List}, {"copies", T::U32}, {"printer", T::OptText}}},
      {"encrypt_pdf", {{"path", T::Text}, {"userPassword", T::Secret}, {"ownerPassword", T::Secret}, {"outputPath", T::Text}}},
      {"open_in_system", {{"path", T::Text}}},
      {"rotate_all_pages", {{"path", T::Text}, {"degrees", T::U16}, {"outputPath", T::Text}}},
      {"get_search_rects", {{"path", T::Text}, {"pageIndex", T::U32}, {"query", T::Text}, {"mode", T::Text}}},
      {"copy_file", {{"path", T::Text}, {"outputPath", T::Text}}},
      {"file_sha256", {{"path", T::Text}}},
      {"get_page_dimensions", {{"path", T::Text}, {"pageIndex", T::U32}}},
      {"export_page_image", {{"path", T::Text}, {"pageIndex", T::U32}, {"scale", T::F32}, {"outputPath", T::Text}}},
      {"insert_blank_page", {{"path", T::Text}, {"afterIndex", T::U32}, {"outputPath", T::Text}}},
      {"reorder_pages", {{"path", T::Text}, {"newOrder", T::U32List}, {"outputPath", T::Text}}},
      {"extract_pages", {{"path", T::Text}, {"pages", T::U32List}, {"outputPath", T::Text}}},
      {"compress_pdf", {{"path", T::Text}, {"outputPath", T::Text}}},
      {"get_bookmarks", {{"path", T::Text}}},
      {"search_pdf", {{"path", T::Text}, {"query", T::Text}, {"mode", T::Text}}},
      {"extract_page_text", {{"path", T::Text}, {"pageIndex", T::U32}}},
      {"create_blank_pdf", {{"outputPath", T::Text}, {"title", T::Text}}},
      {"delete_page", {{"path", T::Text}, {"pageIndex", T::U32}, {"outputPath", T::Text}}},
      {"rotate_page", {{"path", T::Text}, {"pageIndex", T::U32}, {"degrees", T::U16}, {"outputPath", T::Text}}},
      {"split_pdf", {{"path", T::Text}, {"outputDir", T::Text}, {"mode", T::OptText}, {"everyN", T::OptU32}, {"ranges", T::OptText}}},
      {"merge_pdfs", {{"paths", T::TextList}, {"outputPath", T::Text}}},
      {"render_page", {{"path", T::Text}, {"pageIndex", T::U32}, {"options", T::Record, "RenderOptions"}}},
      {"open_pdf", {{"path", T::Text}}},
      {"extract_document_pages", {{"request", T::Record, "DocumentPagesRequest"}}},
      {"take_pending_file", {}, true},
  };
}

// The mutex guards all four containers. Entries are added but never erased or replaced, and map
// nodes do not move, so find_body and find_route can hand out pointers that stay valid after the
// lock is released. std::less<> allows lookups by string_view without building a string.
struct Registry {
  std::mutex mutex;
  std::map<std::string, CommandBody, std::less<>> bodies;
  std::map<std::string, RecordReader, std::less<>> readers;
  std::map<std::string, CommandRoute, std::less<>> routes;
  std::set<std::string, std::less<>> file_writers;
};

// Built on first use, so a registration made from another file's static initialiser finds it ready
// whatever the initialisation order.
Registry& registry() {
  static Registry r;
  return r;
}

// Decides what decode_args does with a missing key. A new optional type has to be listed here, or
// its absence is refused as a missing required argument.
bool is_optional(ArgType t) {
  return t == T::OptText || t == T::OptU32 || t == T::OptF32 || t == T::OptBool || t == T::OptU32List;
}

// Converts one JSON value to the C++ type its declaration calls for. The type stored in the
// std::any is a contract with the Args accessors, which cast to exactly that type: OptU32 is
// stored as optional<uint32_t> and must be read with opt_u32, not u32. For the optional types null
// becomes an empty optional; for others it goes to the decoder like any value.
std::any decode_value(const ArgDecl& entry, const json& v) {
  namespace d = decode;
  bool null = v.is_null();
  switch (entry.type) {
    case T::Text: return d::as_string(v);
    case T::Secret:
      if (!v.is_string()) throw decode::DecodeError("invalid type: " + d::describe_kind(v) + ", expected a string");
      return v.get<std::string>();
    case T::OptText: return null ? std::optional<std::string>{} : std::optional<std::string>{d::as_string(v)};
    case T::U16: return d::as_u16(v);
    case T::U32: return d::as_u32(v);
    case T::OptU32: return null ? std::optional<uint32_t>{} : std::optional<uint32_t>{d::as_u32(v)};
    case T::F32: return d::as_f32(v);
    case T::OptF32: return null ? std::optional<float>{} : std::optional<float>{d::as_f32(v)};
    case T::OptBool: return null ? std::optional<bool>{} : std::optional<bool>{d::as_bool(v)};
    case T::F64: return d::as_f64(v);
    case T::Opacity: return d::as_opacity(v);
    case T::TextList: return d::as_string_list(v);
    case T::U32List: return d::as_u32_list(v);
    case T::OptU32List:
      return null ? std::optional<std::vector<uint32_t>>{} : std::optional<std::vector<uint32_t>>{d::as_u32_list(v)};
    case T::Any: return v;
    case T::Record: {
      // The reader is copied out under the lock and called after it is released, so a reader that
      // itself uses the registry does not deadlock on the mutex.
      RecordReader reader;
      {
        std::lock_guard lock(registry().mutex);
        auto it = registry().readers.find(entry.record);
        // A logic_error, not a DecodeError: decode_args lets it through and run_command reports it
        // as an internal error instead of blaming the caller's argument.
        if (it == registry().readers.end()) throw std::logic_error(std::string("no reader for record ") + entry.record);
        reader = it->second;
      }
      return reader(v);
    }
  }
  throw std::logic_error("unknown argument type");
}

}  // namespace

// Built once and never changed, so the entry pointers from find_entry hold for the rest of the
// program; jobs on the pool rely on that.
const std::vector<CommandEntry>& command_table() {
  static const std::vector<CommandEntry> table = build_table();
  return table;
}

const CommandEntry* find_entry(std::string_view name) {
  for (const auto& entry : command_table())
    if (name == entry.name) return &entry;
  return nullptr;
}

// Connects a body to a command in the table. The name must be there already, because a body under
// any other name could never be reached; the process stops at once instead.
bool register_command(std::string_view name, CommandBody body) {
  if (!find_entry(name)) {
    // The length is passed along because a string_view need not end in a zero byte.
    std::fprintf(stderr, "register_command: unknown command %.*s\n", int(name.size()), name.data());
    std::abort();
  }
  std::lock_guard lock(registry().mutex);
  // emplace keeps the first body registered under a name and drops later ones, so pointers already
  // handed out never see their target change.
  registry().bodies.emplace(std::string(name), std::move(body));
  return true;
}

// Record names are not checked against the table, so registration order does not matter; a name
// without a reader shows up when decode_value first needs it.
bool register_record_reader(std::string_view record, RecordReader reader) {
  std::lock_guard lock(registry().mutex);
  registry().readers.emplace(std::string(record), std::move(reader));
  return true;
}

// A route sees the undecoded payload before the body does and may answer in its place. If it
// returns nothing, the command runs normally. Synchronous commands do not consult it.
bool register_command_route(std::string_view name, CommandRoute route) {
  if (!find_entry(name)) {
    std::fprintf(stderr, "register_command_route: unknown command %.*s\n", int(name.size()), name.data());
    std::abort();
  }
  std::lock_guard lock(registry().mutex);
  registry().routes.emplace(std::string(name), std::move(route));
  return true;
}

// Marks a command that Dispatcher::run must give a FileWriteLock on the files in its payload
// before any of its work starts.
bool register_file_writer(std::string_view name) {
  if (!find_entry(name)) {
    std::fprintf(stderr, "register_file_writer: unknown command %.*s\n", int(name.size()), name.data());
    std::abort();
  }
  std::lock_guard lock(registry().mutex);
  registry().file_writers.emplace(name);
  return true;
}

bool is_file_writer(std::string_view name) {
  std::lock_guard lock(registry().mutex);
  return registry().file_writers.count(name) > 0;
}

// Collects the files a payload names under path, outputPath and paths. Paths [a, b] with
// outputPath c give c, a, b. Missing keys and wrong types are skipped without complaint, since
// decoding the arguments reports them later. A file named twice is listed twice.
std::vector<std::string> files_of(const json& payload) {
  std::vector<std::string> files;
  if (!payload.is_object()) return files;
  for (const char* key : {"path", "outputPath"})
    if (auto it = payload.find(key); it != payload.end() && it->is_string()) files.push_back(it->get<std::string>());
  if (auto it = payload.find("paths"); it != payload.end() && it->is_array())
    for (const auto& p : *it)
      if (p.is_string()) files.push_back(p.get<std::string>());
  return files;
}

// Null when the command has no route, which is a normal case. The pointer outlives the lock for
// the reason given at Registry.
const CommandRoute* find_route(std::string_view name) {
  std::lock_guard lock(registry().mutex);
  auto it = registry().routes.find(name);
  return it == registry().routes.end() ? nullptr : &it->second;
}

// Null for a name without a body, even one in the table; Dispatcher::run answers both cases as not
// found.
const CommandBody* find_body(std::string_view name) {
  std::lock_guard lock(registry().mutex);
  auto it = registry().bodies.find(name);
  return it == registry().bodies.end() ? nullptr : &it->second;
}

// Only commands that have a body, sorted by name because the map is ordered.
std::vector<std::string> registered_commands() {
  std::lock_guard lock(registry().mutex);
  std::vector<std::string> names;
  for (const auto& [name, body] : registry().bodies) names.push_back(name);
  return names;
}

namespace {

// Each command's failure in the words its dialog uses; the heading of an
// answer that no more specific message covers.
const char* failure_heading(std::string_view command) {
  // A command missing from this list still works and falls back to the general heading at the end,
  // so a new command should get a row here too.
  static const std::pair<const char*, const char*> headings[] = {
      {"create_share_link", "Creazione del link di condivisione fallita"},
      {"refresh_access_token", "Rinnovo dell'accesso fallito"},
      {"get_access_token", "Lettura dell'accesso fallita"},
      {"logout", "Disconnessione fallita"},
      {"handle_callback", "Accesso fallito"},
      {"start_login", "Avvio dell'accesso fallito"},
      {"flatten_annotations", "Salvataggio delle annotazioni fallito"},
      {"pdf_to_csv", "Esportazione in CSV fallita"},
      {"pdf_to_txt", "Esportazione in testo fallita"},
      {"list_pdf_files", "Elenco dei file PDF fallito"},
      {"find_existing_files", "Controllo dei file esistenti fallito"},
      {"get_home_dir", "Lettura della cartella home fallita"},
      {"apply_text_edits", "Modifica del testo fallita"},
      {"get_text_block_at_position", "Lettura del blocco di testo fallita"},
      {"get_text_blocks", "Lettura dei blocchi di testo fallita"},
      {"verify_pdf_signature", "Verifica delle firme fallita"},
      {"sign_pdf_x509", "Firma fallita"},
      {"read_certificate_info", "Lettura certificato fallita"},
      {"pdf_to_docx", "Conversione in Word fallita"},
      {"ocr_check_tesseract", "Controllo di Tesseract fallito"},
      {"ocr_pdf", "Riconoscimento del testo fallito"},
      {"compare_pdfs", "Confronto non riuscito"},
      {"apply_redactions", "Redazione fallita"},
      {"batch_process", "Elaborazione multipla fallita"},
      {"images_to_pdf", "Conversione delle immagini in PDF fallita"},
      {"add_watermark", "Aggiunta della filigrana fallita"},
      {"show_system_print_dialog", "Stampa fallita"},
      {"list_printers", "Elenco delle stampanti fallito"},
      {"print_pdf", "Stampa fallita"},
      {"encrypt_pdf", "Cifratura fallita"},
      {"open_in_system", "Apertura sistema fallita"},
      {"rotate_all_pages", "Rotazione delle pagine fallita"},
      {"get_search_rects", "Ricerca fallita"},
      {"copy_file", "Copia file fallita"},
      {"file_sha256", "Lettura del file fallita"},
      {"get_page_dimensions", "Lettura delle dimensioni della pagina fallita"},
      {"export_page_image", "Esportazione dell'immagine della pagina fallita"},
      {"insert_blank_page", "Inserimento della pagina vuota fallito"},
      {"reorder_pages", "Riordino delle pagine fallito"},
      {"extract_pages", "Estrazione delle pagine fallita"},
      {"compress_pdf", "Compressione fallita"},
      {"get_bookmarks", "Lettura dei segnalibri fallita"},
      {"search_pdf", "Ricerca fallita"},
      {"extract_page_text", "Lettura del testo della pagina fallita"},
      {"create_blank_pdf", "Creazione del PDF vuoto fallita"},
      {"delete_page", "Eliminazione della pagina fallita"},
      {"rotate_page", "Rotazione della pagina fallita"},
      {"split_pdf", "Divisione del PDF fallita"},
      {"merge_pdfs", "Unione dei PDF fallita"},
      {"render_page", "Visualizzazione della pagina fallita"},
      {"open_pdf", "Caricamento PDF fallito"},
      {"extract_document_pages", "Estrazione delle pagine fallita"},
      {"take_pending_file", "Apertura del file fallita"},
  };
  for (const auto& [name, heading] : headings)
    if (command == name) return heading;
  return "Operazione fallita";
}

}  // namespace

// The heading comes first and the cause after a colon, so the headings carry no closing
// punctuation.
std::string out_of_memory_text(std::string_view command) {
  return std::string(failure_heading(command)) +
         ": memoria insufficiente, il documento richiede più memoria di quella che il sistema concede";
}

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

// Carries over what the parser noticed but the JSON value can no longer show, since a parsed
// object holds one value per key. The first path element is the argument and the last the repeated
// field: options, scale gives the pair (options, scale), while a repeated top-level path gives
// (path, path).
Payload Payload::of(json v, const decode::ParseNotes& notes) {
  Payload p = of(std::move(v));
  if (!notes.duplicate_path.empty()) p.duplicate = std::make_pair(notes.duplicate_path.front(), notes.duplicate_path.back());
  if (!notes.too_deep_path.empty()) p.too_deep = notes.too_deep_path.front();
  return p;
}

// Returns the refusal text, or nothing if the payload may be used. Depth is tested first, so a
// payload with both problems is reported as too deep. Both Dispatcher::run and decode_args call
// it: the first covers routes, which skip decoding, and the second covers direct callers of
// run_command.
std::optional<std::string> payload_refusal(std::string_view command, const Payload& payload) {
  if (payload.too_deep)
    return invalid_args_text(*payload.too_deep, command,
                             "nested deeper than " + std::to_string(decode::kMaxArgumentDepth) + " levels");
  // Which of the two values the sender meant is unknown: neither is used,
  // whatever the command reads.
  if (payload.duplicate)
    return invalid_args_text(payload.duplicate->first, command, "duplicate field `" + payload.duplicate->second + "`");
  return std::nullopt;
}

// Must be called from inside a catch block: the bare throw raises the current exception again to
// sort it by type, and without one the program would terminate.
KavroError unexpected_failure(std::string_view command) {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    // bad_alloc is caught ahead of std::exception, its base class, because it gets the command's
    // own out of memory wording instead of the internal error text.
    logging::warn(kLogTarget, "command {} ran out of memory", command);
    return KavroError::pdf(out_of_memory_text(command));
  } catch (const std::exception& e) {
    // A fault of ours; the caller still gets an answer rather than a hang.
    logging::error(kLogTarget, "command {} failed unexpectedly: {}", command, e.what());
    return KavroError::pdf(std::string("Errore interno: ") + e.what());
  } catch (...) {
    logging::error(kLogTarget, "command {} failed unexpectedly", command);
    return KavroError::pdf("Errore interno");
  }
}

// Decodes the arguments in table order and stops at the first failure. The text for the caller
// goes into surface_error, which must not be null; the returned error carries the same text and
// marks the failure.
Result<Args> decode_args(const CommandEntry& entry, const Payload& payload, std::string* surface_error) {
  if (auto refused = payload_refusal(entry.name, payload)) {
    *surface_error = std::move(*refused);
    return KavroError::pdf(*surface_error);
  }
  Args args;
  for (const auto& arg : entry.args) {
    // No JSON value means that the call carried raw bytes. The test sits inside the loop, so a
    // command without arguments accepts such a call.
    if (!payload.value) {
      *surface_error = invalid_args_text(arg.key, entry.name,
                                         "command " + std::string(entry.name) + " expected a value for key " + arg.key +
                                             " but the IPC call used a bytes payload");
      return KavroError::pdf(*surface_error);
    }
    // A value that is not an object, such as an array, is treated as having no keys: optional
    // arguments come out empty and the first required one is reported missing.
    const json& obj = *payload.value;
    const json* value = nullptr;
    if (obj.is_object()) {
      auto it = obj.find(arg.key);
      if (it != obj.end()) value = &*it;
    }
    if (!value) {
      if (is_optional(arg.type)) {
        // A default json is null, so this stores an empty optional of the right type. The key has
        // to be stored even when absent, because Args::get throws for a key it does not hold.
        args.put(arg.key, decode_value(arg, json()));
        continue;
      }
      *surface_error = invalid_args_text(arg.key, entry.name,
                                         "command " + std::string(entry.name) + " missing required key " + arg.key);
      return KavroError::pdf(*surface_error);
    }
    // Only DecodeError is the caller's mistake. Other exceptions pass on to run_command, which
    // answers them as unexpected failures.
    try {
      args.put(arg.key, decode_value(arg, *value));
    } catch (const decode::DecodeError& e) {
      *surface_error = invalid_args_text(arg.key, entry.name, e.what());
      return KavroError::pdf(*surface_error);
    }
  }
  return args;
}

// Decodes the arguments, runs the body and turns each outcome into a Reply, so exceptions from
// either step do not reach the caller.
Reply run_command(const CommandEntry& entry, const CommandBody& body, const Payload& payload, const Supplied& supplied) {
  try {
    std::string surface_error;
    auto args = decode_args(entry, payload, &surface_error);
    // A refused argument is answered as a plain JSON string, while a failure of the body goes out
    // in the form KavroError::to_json gives it. A caller has to expect both shapes.
    if (!args.ok()) return Reply{false, json(surface_error)};
    auto result = body(*args, supplied);
    if (!result.ok()) return Reply{false, result.error().to_json()};
    return Reply{true, std::move(result).value()};
  } catch (...) {
    return Reply{false, unexpected_failure(entry.name).to_json()};
  }
}

Dispatcher::Dispatcher(Supplied supplied, WorkerPool& pool)
    : supplied_(supplied), pool_(pool), early_(std::make_unique<EarlyAnswers>()) {}

// Defined here because deleting the EarlyAnswers object needs its complete type, which this file
// includes.
Dispatcher::~Dispatcher() = default;

// When take returns true the call ends here and the early answer is left to deal with reply.
// payload and reply are moved only after it has declined them.
void Dispatcher::invoke(const std::string& name, Payload payload, ReplyFn reply) {
  if (early_->take(name, payload, reply)) return;
  run(name, std::move(payload), std::move(reply));
}

// The callback goes to run and not to invoke, so computing an early answer does not itself look
// for one. It captures this and therefore must not be called once the Dispatcher is gone.
void Dispatcher::answer_early(const std::string& name, json args) {
  early_->start([this](const std::string& n, Payload p, ReplyFn r) { run(n, std::move(p), std::move(r)); }, name,
                std::move(args));
}

// Each path replies once. Refusals and synchronous commands reply on the calling thread before
// this returns; the rest reply from the job posted to the pool.
void Dispatcher::run(const std::string& name, Payload payload, ReplyFn reply) {
  const CommandEntry* entry = nullptr;
  const CommandBody* body = nullptr;
  // These are the lengths of the shortest and longest names in the table, logout with 6 and
  // get_text_block_at_position with 26, so other lengths skip the search. A command outside them
  // would be answered as not found until the bounds are widened.
  if (name.size() >= 6 && name.size() <= 26) {
    entry = find_entry(name);
    body = entry ? find_body(name) : nullptr;
  }
  if (!entry || !body) {
    reply(Reply{false, json(not_found_text(name))});
    return;
  }
  // Refused here, before a route hands the value to a helper.
  if (auto refused = payload_refusal(name, payload)) {
    reply(Reply{false, json(*refused)});
    return;
  }
  // Synchronous commands take no file lock and hold up the calling thread, so they must be quick
  // and should not write shared files.
  if (entry->synchronous) {
    reply(run_command(*entry, *body, payload, supplied_));
    return;
  }
  const CommandRoute* route = find_route(name);
  // The job does not capture this: it copies supplied and holds pointers into the table and the
  // registry, which last as long as the program. payload and reply are moved in, as the caller's
  // call has returned by the time they are used.
  pool_.post([entry, body, route, payload = std::move(payload), reply = std::move(reply), supplied = supplied_]() mutable {
    Reply answer{false, nullptr};
    // From its first read of a file to the end of its write, a writer holds
    // that file: another command on it waits and reads the result.
    std::optional<engine_pool::FileWriteLock> working;
    // run_command catches its own exceptions; this try is for the lock, the file list and the
    // route, which run outside it.
    try {
      // Commands that are not file writers, and calls with raw bytes that name no files, leave the
      // lock empty and do not wait here.
      if (payload.value && is_file_writer(entry->name)) working.emplace(files_of(*payload.value));
      std::optional<Reply> routed;
      if (route) routed = (*route)(*entry, payload, supplied);
      // An empty routed means that there is no route or that it declined; in both cases the body
      // runs in this process, under the same lock.
      answer = routed ? std::move(*routed) : run_command(*entry, *body, payload, supplied);
    } catch (...) {
      answer = Reply{false, unexpected_failure(entry->name).to_json()};
    }
    // The write is over: the next command on the file, which the caller may
    // send as soon as it has this answer, must find the file free.
    working.reset();
    // Kept outside the try, so an exception from the callback cannot lead to a second answer.
    reply(std::move(answer));
  });
}

// Blocks the calling thread until the reply arrives. Called from a pool worker, it would hold that
// worker while its own job waits for another one.
Reply Dispatcher::invoke_blocking(const std::string& name, Payload payload) {
  // Shared because ReplyFn must be copyable and a promise can only be moved. It can be set once,
  // so this depends on each call getting a single reply.
  auto promise = std::make_shared<std::promise<Reply>>();
  auto future = promise->get_future();
  invoke(name, std::move(payload), [promise](Reply r) { promise->set_value(std::move(r)); });
  return future.get();
}

const Services& Supplied::require_services() const {
  // A body that needs services under a transport without them ends here, and run_command turns the
  // exception into an internal error reply.
  if (!services) throw std::logic_error("this transport supplies no services");
  return *services;
}

// --- Args -------------------------------------------------------------------

const std::any& Args::get(std::string_view key) const {
  // A plain search through the decoded arguments. A key that is not found is a mismatch between a
  // body and its table row, not bad input, hence the logic_error. The reference is valid as long
  // as this Args is.
  for (const auto& [k, v] : values_)
    if (k == key) return v;
  throw std::logic_error("argument not decoded: " + std::string(key));
}

// Returns a reference into the stored value without copying it. It also reads Secret arguments,
// which decode_value stores as std::string too.
const std::string& Args::text(std::string_view key) const { return std::any_cast<const std::string&>(get(key)); }
const std::optional<std::string>& Args::opt_text(std::string_view key) const {
  return std::any_cast<const std::optional<std::string>&>(get(key));
}
// any_cast does not convert between number types: reading a U16 argument such as degrees with u32
// throws bad_any_cast, so the accessor has to follow the type in the table.
uint16_t Args::u16(std::string_view key) const { return std::any_cast<uint16_t>(get(key)); }
uint32_t Args::u32(std::string_view key) const { return std::any_cast<uint32_t>(get(key)); }
// Empty both when the key was missing and when it was null; a body cannot tell the two apart.
std::optional<uint32_t> Args::opt_u32(std::string_view key) const {
  return std::any_cast<std::optional<uint32_t>>(get(key));
}
float Args::f32(std::string_view key) const { return std::any_cast<float>(get(key)); }
std::optional<float> Args::opt_f32(std::string_view key) const { return std::any_cast<std::optional<float>>(get(key)); }
std::optional<bool> Args::opt_bool(std::string_view key) const { return std::any_cast<std::optional<bool>>(get(key)); }
double Args::f64(std::string_view key) const { return std::any_cast<double>(get(key)); }
// A reference into this Args, so a body that keeps the list after the call must copy it.
const std::vector<std::string>& Args::texts(std::string_view key) const {
  return std::any_cast<const std::vector<std::string>&>(get(key));
}
const std::vector<uint32_t>& Args::u32s(std::string_view key) const {
  return std::any_cast<const std::vector<uint32_t>&>(get(key));
}
// An empty optional means that no list was given, which differs from a list with no entries; a
// body has to handle the two separately.
const std::optional<std::vector<uint32_t>>& Args::opt_u32s(std::string_view key) const {
  return std::any_cast<const std::optional<std::vector<uint32_t>>&>(get(key));
}
// For arguments declared Any, which are stored as raw JSON with no type check, so the body has to
// check the shape itself.
const json& Args::any(std::string_view key) const { return std::any_cast<const json&>(get(key)); }

}  // namespace kavro_desktop_lib::commands
