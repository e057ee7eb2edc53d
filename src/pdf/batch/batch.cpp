#include "src/pdf/batch/batch.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "src/command_surface.h"
#include "src/engine_pool/engine_jobs.h"
#include "src/engine_pool/engine_pool.h"
#include "src/engine_pool/file_write_lock.h"
#include "src/path_guard.h"
#include "src/pdf/document/document.h"
#include "src/pdf/pages/pages.h"
#include "src/pdf/pages/render.h"
#include "src/pdf/document/security.h"
#include "src/pdf/pages/watermark.h"
#include "src/util/at_once.h"
#include "src/util/fs_util.h"
#include "src/util/json_order.h"

namespace kavro_desktop_lib::pdf::batch {

using nlohmann::json;

namespace {

// Files whose images are exported at once: one per engine helper (one in
// all without them, as this process's PDFium takes one call at a time).
unsigned engine_helpers() {
  auto* pool = engine_pool::shared();
  return pool ? pool->settings().helpers : 1;
}

std::string join(const std::string& dir, const std::string& name) {
  return (dir == "/" ? std::string("/") : dir + "/") + name;
}

std::string image_name(const std::string& stem, uint64_t page_number) {
  char digits[24];
  std::snprintf(digits, sizeof digits, "%03llu", static_cast<unsigned long long>(page_number));
  return stem + "_p" + digits + ".png";
}

const char* pdf_suffix(const std::string& operation) {
  if (operation == "rotate") return "_ruotato.pdf";
  if (operation == "compress") return "_compresso.pdf";
  if (operation == "password") return "_protetto.pdf";
  if (operation == "watermark") return "_filigrana.pdf";
  return nullptr;
}

// The paths one input's outputs take, per stem; the first stem (the input's
// own, then "stem (2)", ...) whose paths are all free is taken.
class Names {
 public:
  Names(std::string dir, const std::vector<std::string>& canonical_inputs)
      : dir_(std::move(dir)), taken_(canonical_inputs.begin(), canonical_inputs.end()) {}

  std::string take(const std::string& stem, const std::function<std::vector<std::string>(const std::string&)>& paths_of) {
    for (unsigned k = 1;; ++k) {
      std::string candidate = k == 1 ? stem : stem + " (" + std::to_string(k) + ")";
      auto paths = paths_of(candidate);
      bool free = true;
      for (const auto& p : paths) free = free && !taken_.count(p);
      if (!free) continue;
      taken_.insert(paths.begin(), paths.end());
      return candidate;
    }
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::set<std::string> taken_;
};

// One input's place in the batch: its names are taken in file order before
// any file runs, so the outputs are those of running the files one after the
// other, whatever order they finish in.
struct Planned {
  std::optional<KavroError> refused;  // before any name was taken
  uint32_t pages = 0;                 // export_images
  std::string stem;
};

// The page images of one file. With engine helpers the pages render on all
// of them at once; the images are written in page order, each in its turn.
// The answer and the images written are those of rendering the pages one
// after the other: up to the first page that fails, whose error is answered.
Result<std::string> export_images(const std::string& file, const Planned& plan, const std::string& dir,
                                  const BatchParams& params) {
  const float scale = params.scale;
  std::string folder = join(dir, plan.stem);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return KavroError::io(ec.message());

  // Output paths are checked in page order: the first refused one ends the
  // pages to render.
  std::vector<std::string> outputs;
  std::optional<KavroError> refused;
  for (uint32_t p = 0; p < plan.pages && !refused; ++p) {
    auto output = path_guard::validate_write_path(join(folder, image_name(plan.stem, uint64_t(p) + 1)));
    if (output.ok()) outputs.push_back(std::move(output).value());
    else refused = std::move(output).error();
  }
  const uint32_t pages = static_cast<uint32_t>(outputs.size());
  const mode_t most_open = fs_util::permission_limit({file});
  fs_util::OrderedWrites images([](const std::string&, const KavroError& cause) { return render::page_image_write_error(cause); });
  const bool pooled = engine_pool::spread_jobs(
      pages, [&](uint32_t p) { return render::page_image_file_job(file, p, scale); },
      [&](uint32_t p, engine_pool::Frame& answer) {
        if (!engine_pool::reply_of(answer).ok) return images.fail(p, engine_pool::error_of(answer));
        return images.add(p, outputs[p], answer.bytes, most_open);
      });
  for (uint32_t p = 0; !pooled && p < pages; ++p) {
    auto png = render::page_image_file(file, p, scale);
    if (!(png.ok() ? images.add(p, outputs[p], png.value(), most_open) : images.fail(p, png.error()))) break;
  }
  Status durable = images.finish();
  if (auto failure = images.failure()) return *failure;
  KAVRO_CHECK(durable);
  if (refused) return *refused;
  return folder;
}

// What must be known of a file before its names are taken: the pages of a
// file whose images are exported (a document no reader opens, damaged or
// locked by a password, has none: that is this file's failure, not an empty
// folder).
Planned look_at(const std::string& operation, const std::string& file) {
  Planned plan;
  if (operation != "export_images") return plan;
  auto opened = document::read_pdf_info_in_helper(file);
  if (!opened.ok()) plan.refused = std::move(opened).error();
  else if (opened->unreadable) plan.refused = *opened->unreadable;
  else plan.pages = opened->info.page_count;
  return plan;
}

// The first stem (the input's own, then "stem (2)", ...) whose outputs are
// all free.
void take_names(const std::string& operation, const std::string& file, Planned& plan, Names& names) {
  if (plan.refused) return;
  const std::string stem_wanted = pages::file_stem(file);
  if (operation == "export_images") {
    plan.stem = names.take(stem_wanted, [&](const std::string& s) {
      std::vector<std::string> paths{join(names.dir(), s)};
      for (uint32_t p = 0; p < plan.pages; ++p) paths.push_back(join(join(names.dir(), s), image_name(s, uint64_t(p) + 1)));
      return paths;
    });
    return;
  }
  const std::string suffix = pdf_suffix(operation);
  plan.stem = names.take(stem_wanted, [&](const std::string& s) { return std::vector<std::string>{join(names.dir(), s + suffix)}; });
}

Result<std::string> run_one(const std::string& operation, const BatchParams& params, const std::string& file,
                            const Planned& plan, const std::string& dir) {
  if (plan.refused) return *plan.refused;
  if (operation == "export_images") return export_images(file, plan, dir, params);
  const std::string out = join(dir, plan.stem + pdf_suffix(operation));
  // Another command on the same files meanwhile waits for this one, which
  // reads its input under the same lock as it writes its output.
  engine_pool::FileWriteLock working({file, out});
  if (operation == "rotate") {
    KAVRO_CHECK(pages::rotate_all_pages(file, params.degrees, out));
  } else if (operation == "compress") {
    KAVRO_CHECK(document::compress_pdf(file, out));
  } else if (operation == "password") {
    KAVRO_CHECK(security::encrypt_pdf(file, params.user_password, params.owner_password, out));
  } else {
    annotations::WatermarkRequest r;
    r.path = file;
    r.output_path = out;
    r.text = params.text;
    r.font_size = params.font_size;
    r.opacity = params.opacity;
    r.rotation = params.rotation;
    r.color = params.color;
    r.position = params.position;
    KAVRO_CHECK(annotations::add_watermark(r));
  }
  return out;
}

// The command that does one file's work alone: a file's failure reads as
// that command's own would.
const char* single_command(const std::string& operation) {
  if (operation == "rotate") return "rotate_all_pages";
  if (operation == "compress") return "compress_pdf";
  if (operation == "password") return "encrypt_pdf";
  if (operation == "watermark") return "add_watermark";
  return "export_page_image";
}

// run_one, with what it throws answered as that file's failure: one file's
// fault never costs the others their outputs.
Result<std::string> run_one_caught(const std::string& operation, const BatchParams& params, const std::string& file,
                                   const Planned& plan, const std::string& dir) {
  try {
    return run_one(operation, params, file, plan, dir);
  } catch (...) {
    return commands::unexpected_failure(single_command(operation));
  }
}

KAVRO_FIELD_ORDER(BatchProgress, "current", "total", "file");

// The "batch-progress" events of files worked on at once: `current` counts
// the files finished (never less than an earlier event's), `file` is one
// being worked on, and the last event is {total, total, ""}.
class Progress {
 public:
  Progress(AppHandle& app, const std::vector<std::string>& files) : app_(app), files_(files) {}

  void started(size_t i) {
    std::lock_guard lock(mutex_);
    running_.insert(i);
    emit(files_[i]);
  }
  void finished(size_t i) {
    std::lock_guard lock(mutex_);
    running_.erase(i);
    ++finished_;
    // The last file's end is told by done().
    if (!running_.empty()) emit(files_[*running_.begin()]);
  }
  void done() {
    std::lock_guard lock(mutex_);
    emit("");
  }

 private:
  void emit(const std::string& file) {
    json event{{"current", finished_}, {"total", files_.size()}, {"file", file}};
    if (event == last_) return;
    last_ = event;
    try {
      app_.emit("batch-progress", event);
    } catch (...) {
      // A failed emission never fails the batch.
    }
  }
  AppHandle& app_;
  const std::vector<std::string>& files_;
  std::mutex mutex_;
  std::set<size_t> running_;
  uint64_t finished_ = 0;
  json last_;
};

struct Failure {
  std::string file;
  KavroError error;
};

// The answer of a batch in which files failed. One failure that every file
// shares is answered as it is; otherwise the message counts and names each
// failed input (its reason is in the list, where it is not mixed with the
// path the reason may hold itself). Either way the error carries "written",
// the entries of the files that succeeded, and "failed", {file, error} for
// each failed input as sent, so the page can tell what was done. Each input
// is its own entry: a file given twice that fails twice counts twice.
KavroError failures_error(const std::vector<Failure>& failures, const std::vector<std::string>& written, size_t total) {
  json failed = json::array();
  std::string names;
  for (const auto& f : failures) {
    failed.push_back(json{{"file", f.file}, {"error", f.error.to_json()}});
    names += (names.empty() ? "" : ", ") + f.file;
  }
  bool same = failures.size() == total;
  for (const auto& f : failures) same = same && f.error.to_json() == failures.front().error.to_json();
  KavroError error = same ? failures.front().error
                          : KavroError::pdf("Elaborazione non riuscita per " + std::to_string(failures.size()) +
                                            " file su " + std::to_string(total) + ": " + names);
  error.with_details(json{{"written", written}, {"failed", std::move(failed)}});
  return error;
}

}  // namespace

Result<std::vector<std::string>> batch_process(AppHandle& app, const std::vector<std::string>& files,
                                               const std::string& operation, const std::string& output_dir,
                                               const BatchParams& params, unsigned files_at_once) {
  if (files.empty()) return KavroError::pdf_coded("no_file_selected", "Nessun file selezionato");
  std::vector<std::string> canonical;
  for (const auto& f : files) {
    KAVRO_TRY(std::string c, path_guard::validate_read_path(f));
    canonical.push_back(std::move(c));
  }
  KAVRO_TRY(std::string dir, path_guard::validate_write_path(output_dir));
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return KavroError::io("Creazione cartella output fallita: " + ec.message());

  Progress progress(app, files);
  progress.started(0);
  // What is wrong with the request itself is answered at once.
  if (operation != "export_images" && !pdf_suffix(operation))
    return KavroError::pdf("Operazione non supportata: " + operation);
  if (operation == "password" && params.user_password.empty())
    return KavroError::pdf_coded("password_required", "Password utente richiesta");
  if (operation == "password") KAVRO_CHECK(security::check_passwords(params.user_password, params.owner_password));

  // Image exports render in the engine helpers, each file's pages on all of
  // them; the other operations are qpdf's, in this process, one file per core.
  const uint32_t count = static_cast<uint32_t>(files.size());
  if (files_at_once == 0) files_at_once = operation == "export_images" ? engine_helpers() : std::thread::hardware_concurrency();
  std::vector<Planned> plans(files.size());
  at_once::run(count, files_at_once, [&](uint32_t i) {
    try {
      plans[i] = look_at(operation, files[i]);
    } catch (...) {
      plans[i].refused = commands::unexpected_failure(single_command(operation));
    }
    return true;
  });
  Names names(dir, canonical);
  for (size_t i = 0; i < files.size(); ++i) take_names(operation, files[i], plans[i], names);
  std::vector<std::optional<Result<std::string>>> entries(files.size());
  at_once::run(count, files_at_once, [&](uint32_t i) {
    progress.started(i);
    entries[i] = run_one_caught(operation, params, files[i], plans[i], dir);
    progress.finished(i);
    return true;
  });
  progress.done();

  std::vector<std::string> written;
  std::vector<Failure> failures;
  for (size_t i = 0; i < files.size(); ++i) {
    if (entries[i]->ok()) written.push_back(std::move(*entries[i]).value());
    else failures.push_back({files[i], std::move(*entries[i]).error()});
  }
  if (!failures.empty()) return failures_error(failures, written, files.size());
  return written;
}

namespace {
using commands::Args;
using commands::Supplied;
}  // namespace

// Its page images render on every helper at once.
KAVRO_SPREAD_ENGINE_COMMAND(batch_process);

KAVRO_COMMAND(batch_process, [](const Args& a, const Supplied& s) -> Result<json> {
  KAVRO_TRY(auto written, batch_process(s.app, a.texts("files"), a.text("operation"), a.text("outputDir"), a.record<BatchParams>("params")));
  return json(written);
});

}  // namespace kavro_desktop_lib::pdf::batch
