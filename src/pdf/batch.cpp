#include "src/pdf/batch.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>

#include "src/command_surface.h"
#include "src/path_guard.h"
#include "src/pdf/document.h"
#include "src/pdf/pages.h"
#include "src/pdf/render.h"
#include "src/pdf/security.h"
#include "src/pdf/watermark.h"

namespace kavro_desktop_lib::pdf::batch {

using nlohmann::json;

namespace {

// Settings are members of `params`; a member of another JSON type counts as
// absent. Passwords are read here and never appear in a text of ours.
const json* member(const json& params, const char* name) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(name);
  return it == params.end() ? nullptr : &*it;
}

std::string text_or(const json& params, const char* name, const char* fallback) {
  const json* v = member(params, name);
  return v && v->is_string() ? v->get<std::string>() : fallback;
}

float number_or(const json& params, const char* name, double fallback) {
  const json* v = member(params, name);
  return static_cast<float>(v && v->is_number() ? v->get<double>() : fallback);
}

// A non-negative integer, its low 16 bits; negative or written as a
// fraction counts as absent.
uint16_t degrees_of(const json& params) {
  const json* v = member(params, "degrees");
  if (v && v->is_number_unsigned()) return static_cast<uint16_t>(v->get<uint64_t>() & 0xFFFF);
  if (v && v->is_number_integer() && v->get<int64_t>() >= 0) return static_cast<uint16_t>(v->get<int64_t>() & 0xFFFF);
  return 90;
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

struct Job {
  std::string operation;
  const json& params;
  std::string user_password, owner_password;
};

Result<std::string> export_images(const std::string& file, const std::string& stem_wanted, Names& names,
                                  const json& params) {
  float scale = number_or(params, "scale", 2);
  KAVRO_TRY(auto info, document::open_pdf(file));
  const uint32_t count = info.page_count;
  std::string stem = names.take(stem_wanted, [&](const std::string& s) {
    std::vector<std::string> paths{join(names.dir(), s)};
    for (uint32_t p = 0; p < count; ++p) paths.push_back(join(join(names.dir(), s), image_name(s, uint64_t(p) + 1)));
    return paths;
  });
  std::string folder = join(names.dir(), stem);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return KavroError::io(ec.message());
  for (uint32_t p = 0; p < count; ++p)
    KAVRO_CHECK(render::export_page_image(file, p, scale, join(folder, image_name(stem, uint64_t(p) + 1))));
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
    KAVRO_CHECK(pages::rotate_all_pages(file, degrees_of(job.params), out));
  } else if (job.operation == "compress") {
    KAVRO_CHECK(document::compress_pdf(file, out));
  } else if (job.operation == "password") {
    KAVRO_CHECK(security::encrypt_pdf(file, job.user_password, job.owner_password, out));
  } else {
    annotations::WatermarkRequest r;
    r.path = file;
    r.output_path = out;
    r.text = text_or(job.params, "text", "BOZZA");
    r.font_size = number_or(job.params, "font_size", 72);
    r.opacity = number_or(job.params, "opacity", 0.15);
    r.rotation = number_or(job.params, "rotation", 45);
    r.color = text_or(job.params, "color", "#888888");
    r.position = text_or(job.params, "position", "center");
    KAVRO_CHECK(annotations::add_watermark(r));
  }
  return out;
}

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

// One failure that every file shares is answered as it is; otherwise the
// failed files are named with their reasons.
KavroError failures_error(const std::vector<Failure>& failures, size_t total) {
  bool same = failures.size() == total;
  for (const auto& f : failures) same = same && f.error.to_json() == failures.front().error.to_json();
  if (same) return failures.front().error;
  std::string text = "Elaborazione non riuscita per " + std::to_string(failures.size()) + " file su " +
                     std::to_string(total) + ":";
  for (size_t i = 0; i < failures.size(); ++i)
    text += (i ? "; " : " ") + failures[i].file + ": " + failures[i].error.message();
  return KavroError::pdf(text);
}

}  // namespace

Result<std::vector<std::string>> batch_process(AppHandle& app, const std::vector<std::string>& files,
                                               const std::string& operation, const std::string& output_dir,
                                               const json& params) {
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
  Job job{operation, params, text_or(params, "user_password", ""), text_or(params, "owner_password", "")};
  Names names(dir, canonical);
  std::vector<std::string> written;
  std::vector<Failure> failures;
  for (size_t i = 0; i < files.size(); ++i) {
    progress(app, i, total, files[i]);
    // What is wrong with the request itself is answered at once.
    if (operation != "export_images" && !pdf_suffix(operation))
      return KavroError::pdf("Operazione non supportata: " + operation);
    if (operation == "password" && job.user_password.empty())
      return KavroError::pdf_coded("password_required", "Password utente richiesta");
    auto entry = run_one(job, files[i], names);
    if (entry.ok()) {
      written.push_back(std::move(entry).value());
    } else {
      failures.push_back({files[i], std::move(entry).error()});
    }
  }
  progress(app, total, total, "");
  if (!failures.empty()) return failures_error(failures, files.size());
  return written;
}

namespace {
using commands::Args;
using commands::Supplied;
}  // namespace

KAVRO_COMMAND(batch_process, [](const Args& a, const Supplied& s) -> Result<json> {
  KAVRO_TRY(auto written, batch_process(s.app, a.texts("files"), a.text("operation"), a.text("outputDir"), a.any("params")));
  return json(written);
});

}  // namespace kavro_desktop_lib::pdf::batch
