#include "src/pdf/batch.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>

#include "src/command_surface.h"
#include "src/engine_pool/engine_jobs.h"
#include "src/path_guard.h"
#include "src/pdf/document.h"
#include "src/pdf/pages.h"
#include "src/pdf/render.h"
#include "src/pdf/security.h"
#include "src/pdf/watermark.h"
#include "src/util/fs_util.h"
#include "src/util/json_order.h"

namespace kavro_desktop_lib::pdf::batch {

using nlohmann::json;

namespace {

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

struct Job {
  std::string operation;
  const BatchParams& params;
};

// The page images of one file. With engine helpers the pages render on all
// of them at once; the images are written in page order, each in its turn.
// The answer and the images written are those of rendering the pages one
// after the other: up to the first page that fails, whose error is answered.
Result<std::string> export_images(const std::string& file, const std::string& stem_wanted, Names& names,
                                  const BatchParams& params) {
  const float scale = params.scale;
  // A document no reader opens (damaged, or locked by a password) has no
  // pages to export: that is this file's failure, not an empty folder.
  KAVRO_TRY(auto opened, document::read_pdf_info_in_helper(file));
  if (opened.unreadable) return *opened.unreadable;
  const uint32_t count = opened.info.page_count;
  std::string stem = names.take(stem_wanted, [&](const std::string& s) {
    std::vector<std::string> paths{join(names.dir(), s)};
    for (uint32_t p = 0; p < count; ++p) paths.push_back(join(join(names.dir(), s), image_name(s, uint64_t(p) + 1)));
    return paths;
  });
  std::string folder = join(names.dir(), stem);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return KavroError::io(ec.message());

  // Output paths are checked in page order: the first refused one ends the
  // pages to render.
  std::vector<std::string> outputs;
  std::optional<KavroError> refused;
  for (uint32_t p = 0; p < count && !refused; ++p) {
    auto output = path_guard::validate_write_path(join(folder, image_name(stem, uint64_t(p) + 1)));
    if (output.ok()) outputs.push_back(std::move(output).value());
    else refused = std::move(output).error();
  }
  const uint32_t pages = static_cast<uint32_t>(outputs.size());
  const mode_t most_open = fs_util::permission_limit({file});
  fs_util::OrderedWrites images;
  std::mutex mutex;
  uint32_t first_failed = pages;
  std::optional<KavroError> failure;
  auto note = [&](uint32_t p, KavroError e) {
    std::lock_guard lock(mutex);
    if (p < first_failed) first_failed = p, failure = std::move(e);
    return false;
  };
  auto fail = [&](uint32_t p, KavroError e) {
    images.fail(p);
    return note(p, std::move(e));
  };
  auto keep = [&](uint32_t p, const std::string& png) {
    auto added = images.add(p, outputs[p], png, most_open);
    return added.ok() ? true : note(p, render::page_image_write_error(added.error()));
  };
  const bool pooled = engine_pool::spread_jobs(
      pages, [&](uint32_t p) { return render::page_image_file_job(file, p, scale); },
      [&](uint32_t p, engine_pool::Frame& answer) {
        if (!engine_pool::reply_of(answer).ok) return fail(p, engine_pool::error_of(answer));
        return keep(p, answer.bytes);
      });
  for (uint32_t p = 0; !pooled && p < pages; ++p) {
    auto png = render::page_image_file(file, p, scale);
    if (!(png.ok() ? keep(p, png.value()) : fail(p, png.error()))) break;
  }
  if (failure) return *failure;
  if (refused) return *refused;
  return folder;
}

Result<std::string> run_one(const Job& job, const std::string& file, Names& names) {
  const std::string stem_wanted = pages::file_stem(file);
  if (job.operation == "export_images") return export_images(file, stem_wanted, names, job.params);
  const std::string suffix = pdf_suffix(job.operation);
  std::string stem = names.take(stem_wanted, [&](const std::string& s) {
    return std::vector<std::string>{join(names.dir(), s + suffix)};
  });
  const std::string out = join(names.dir(), stem + suffix);
  if (job.operation == "rotate") {
    KAVRO_CHECK(pages::rotate_all_pages(file, job.params.degrees, out));
  } else if (job.operation == "compress") {
    KAVRO_CHECK(document::compress_pdf(file, out));
  } else if (job.operation == "password") {
    KAVRO_CHECK(security::encrypt_pdf(file, job.params.user_password, job.params.owner_password, out));
  } else {
    annotations::WatermarkRequest r;
    r.path = file;
    r.output_path = out;
    r.text = job.params.text;
    r.font_size = job.params.font_size;
    r.opacity = job.params.opacity;
    r.rotation = job.params.rotation;
    r.color = job.params.color;
    r.position = job.params.position;
    KAVRO_CHECK(annotations::add_watermark(r));
  }
  return out;
}

KAVRO_FIELD_ORDER(BatchProgress, "current", "total", "file");

void progress(AppHandle& app, uint64_t current, uint64_t total, const std::string& file) {
  try {
    app.emit("batch-progress", json{{"current", current}, {"total", total}, {"file", file}});
  } catch (...) {
    // A failed emission never fails the batch.
  }
}

struct Failure {
  std::string file;
  KavroError error;
};

// The answer of a batch in which files failed. One failure that every file
// shares is answered as it is; otherwise the message names each failed file
// once (its reason is in the list, where it is not mixed with the path the
// reason may hold itself). Either way the error carries "written", the
// entries of the files that succeeded, and "failed", {file, error} once per
// failed file as sent, so the page can tell what was done.
KavroError failures_error(const std::vector<Failure>& failures, const std::vector<std::string>& written, size_t total) {
  json failed = json::array();
  std::set<std::string> named;
  std::string names;
  for (const auto& f : failures) {
    if (!named.insert(f.file).second) continue;
    failed.push_back(json{{"file", f.file}, {"error", f.error.to_json()}});
    names += (names.empty() ? "" : ", ") + f.file;
  }
  bool same = failures.size() == total;
  for (const auto& f : failures) same = same && f.error.to_json() == failures.front().error.to_json();
  KavroError error = same ? failures.front().error
                          : KavroError::pdf("Elaborazione non riuscita per " + std::to_string(named.size()) +
                                            " file su " + std::to_string(total) + ": " + names);
  error.with_details(json{{"written", written}, {"failed", std::move(failed)}});
  return error;
}

}  // namespace

Result<std::vector<std::string>> batch_process(AppHandle& app, const std::vector<std::string>& files,
                                               const std::string& operation, const std::string& output_dir,
                                               const BatchParams& params) {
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

  const uint64_t total = files.size();
  Job job{operation, params};
  Names names(dir, canonical);
  std::vector<std::string> written;
  std::vector<Failure> failures;
  for (size_t i = 0; i < files.size(); ++i) {
    progress(app, i, total, files[i]);
    // What is wrong with the request itself is answered at once.
    if (operation != "export_images" && !pdf_suffix(operation))
      return KavroError::pdf("Operazione non supportata: " + operation);
    if (operation == "password" && params.user_password.empty())
      return KavroError::pdf_coded("password_required", "Password utente richiesta");
    auto entry = run_one(job, files[i], names);
    if (entry.ok()) {
      written.push_back(std::move(entry).value());
    } else {
      failures.push_back({files[i], std::move(entry).error()});
    }
  }
  progress(app, total, total, "");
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
