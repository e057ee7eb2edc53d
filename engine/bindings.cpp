#include "engine/bindings.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "engine/address_sanitizer.h"

namespace kavro_pdf_engine::bindings {

namespace {

// Set once, read by whichever thread loads the library first.
std::mutex g_dirs_mutex;
bool g_dirs_set = false;
std::vector<std::string> g_dirs;

std::string executable_folder() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return {};
  return exe.parent_path().string();
}

void* open_library(const std::string& file) {
#ifdef KAVRO_ASAN
  // Sanitizer builds only (tests, fuzz targets): DEEPBIND would bind the
  // library's malloc and free to libc's, past ASan's, so ASan refuses it.
  // Those programs load no other FreeType, so PDFium still binds its own.
  return ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
#else
  // DEEPBIND: the library's own FreeType must win over the process's.
  return ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
#endif
}

// Resolves every table function; false (and the table partly filled) when
// one is missing.
bool bind_all(void* handle, Pdfium& p, std::vector<std::string>* missing) {
  bool complete = true;
#define KAVRO_PDFIUM_BIND(ret, name, params)                                \
  p.name = reinterpret_cast<ret(*) params>(::dlsym(handle, #name));         \
  if (!p.name) {                                                            \
    complete = false;                                                       \
    if (missing) missing->push_back(#name);                                 \
  }
  KAVRO_PDFIUM_FUNCTIONS(KAVRO_PDFIUM_BIND)
#undef KAVRO_PDFIUM_BIND
  return complete;
}

std::unique_ptr<Pdfium> try_candidate(const std::string& file) {
  void* handle = open_library(file);
  if (!handle) return nullptr;
  auto p = std::make_unique<Pdfium>();
  if (!bind_all(handle, *p, nullptr)) {
    ::dlclose(handle);
    return nullptr;
  }
  p->handle = handle;
  p->path = file;
  {
    PdfiumGuard guard;
    p->FPDF_InitLibrary();  // PDFium ignores a second initialisation
  }
  return p;
}

}  // namespace

void set_extra_search_dirs(std::vector<std::string> dirs) {
  std::lock_guard lock(g_dirs_mutex);
  if (g_dirs_set) return;
  g_dirs_set = true;
  g_dirs = std::move(dirs);
}

std::vector<std::string> extra_search_dirs() {
  std::lock_guard lock(g_dirs_mutex);
  return g_dirs;
}

std::vector<std::string> candidate_paths() {
  std::vector<std::string> out;
  for (const auto& dir : extra_search_dirs()) out.push_back((std::filesystem::path(dir) / kLibraryName).string());
  std::string exe_dir = executable_folder();
  if (!exe_dir.empty()) out.push_back((std::filesystem::path(exe_dir) / kLibraryName).string());
  return out;
}

std::unique_ptr<Pdfium> load_first_usable(const std::vector<std::string>& candidates, bool system_search) {
  for (const auto& file : candidates) {
    // Only absolute or explicitly relative paths: a bare name would make
    // dlopen search the system paths early.
    if (file.find('/') == std::string::npos) continue;
    if (auto p = try_candidate(file)) return p;
  }
  if (system_search) return try_candidate(kLibraryName);
  return nullptr;
}

std::unique_ptr<Pdfium> load() { return load_first_usable(candidate_paths(), true); }

const Pdfium* pdfium() {
  // Initialised once, by whichever caller comes first; never released.
  static const Pdfium* instance = load().release();
  return instance;
}

std::vector<std::string> missing_functions(const std::string& path) {
  void* handle = open_library(path);
  if (!handle) {
    const char* err = ::dlerror();
    return {std::string("<dlopen error> ") + (err ? err : "")};
  }
  Pdfium p;
  std::vector<std::string> missing;
  bind_all(handle, p, &missing);
  ::dlclose(handle);
  return missing;
}

std::recursive_mutex& pdfium_mutex() {
  static std::recursive_mutex m;
  return m;
}

std::string error_code_text(unsigned long code) {
  const char* what = "errore sconosciuto";
  switch (code) {
    case FPDF_ERR_SUCCESS: what = "nessun errore segnalato"; break;
    case FPDF_ERR_UNKNOWN: what = "errore sconosciuto"; break;
    case FPDF_ERR_FILE: what = "file non trovato o impossibile da aprire"; break;
    case FPDF_ERR_FORMAT: what = "il file non è un PDF o è danneggiato"; break;
    case FPDF_ERR_PASSWORD: what = "password richiesta o errata"; break;
    case FPDF_ERR_SECURITY: what = "schema di sicurezza non supportato"; break;
    case FPDF_ERR_PAGE: what = "pagina inesistente o contenuto non valido"; break;
    default: break;
  }
  return std::string(what) + " (errore PDFium " + std::to_string(code) + ")";
}

std::string last_error_text(const Pdfium& api) {
  PdfiumGuard guard;
  return error_code_text(api.FPDF_GetLastError());
}

}  // namespace kavro_pdf_engine::bindings
