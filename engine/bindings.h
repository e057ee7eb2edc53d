// The PDFium binding: libpdfium.so is loaded at run time (never linked), its
// functions bound by name, initialised once; one process-wide instance.
//
// Search order for the library file: each folder given to
// set_extra_search_dirs (the resource folder), the running executable's
// folder, then the system's library search by bare name. The current working
// folder is never searched. A candidate that fails to load or lacks any
// function of KAVRO_PDFIUM_FUNCTIONS (engine/pdfium_api.h) is skipped. The
// library exports its own FreeType, so it is loaded with RTLD_DEEPBIND: its
// symbols never bind to the system FreeType of the GTK process (except in
// ASan builds, which refuse DEEPBIND; see open_library).
//
// Locking: PDFium takes no concurrent calls. Every call into it, through the
// function table or the handle classes of engine/handles.h, happens while
// the one process-wide lock is held:
//
//   const Pdfium* p = bindings::pdfium();
//   if (!p) return ...pdfium_unavailable...;
//   {
//     bindings::PdfiumGuard guard;            // takes the lock (re-entrant)
//     int n = p->FPDF_GetPageCount(doc.get());
//   }
//
// or, equivalently, `bindings::with_pdfium(*p, [&](const Pdfium& api) {...})`.
// The lock is re-entrant, so helpers that lock may be called under a guard.
// Keep CPU work that does not touch PDFium (PNG and Base64 encoding, JSON)
// outside the lock.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/pdfium_api.h"

namespace kavro_pdf_engine::bindings {

using namespace kavro_pdf_engine::pdfium_api;

// The loaded library and its function table; members are named after the
// PDFium functions (p->FPDF_LoadPage(...)). Never unloaded once initialised.
struct Pdfium {
#define KAVRO_PDFIUM_MEMBER(ret, name, params) ret(*name) params = nullptr;
  KAVRO_PDFIUM_FUNCTIONS(KAVRO_PDFIUM_MEMBER)
#undef KAVRO_PDFIUM_MEMBER

  void* handle = nullptr;
  std::string path;  // the file that was loaded ("libpdfium.so" for the system search)
};

// The library's file name in every folder searched.
inline constexpr const char* kLibraryName = "libpdfium.so";

// Folders searched first for the library. The first call wins; later calls
// change nothing and drop their list.
void set_extra_search_dirs(std::vector<std::string> dirs);
std::vector<std::string> extra_search_dirs();

// The process-wide instance, loaded on the first call; nullptr when no usable
// library was found. The outcome of the first call is final.
const Pdfium* pdfium();

// One load: the first usable candidate of candidate_paths(), else the system
// search. Used to fill the instance that pdfium() answers.
std::unique_ptr<Pdfium> load();

// The candidate files in search order, without the system search.
std::vector<std::string> candidate_paths();

// Loads the first candidate that binds completely and initialises it; with
// `system_search`, falls back to the bare library name. Exposed for tests.
std::unique_ptr<Pdfium> load_first_usable(const std::vector<std::string>& candidates, bool system_search);

// The names of table functions that the library file at `path` lacks (empty
// when it binds completely; {"<dlopen error>"} when it does not load).
std::vector<std::string> missing_functions(const std::string& path);

// The process-wide PDFium lock (re-entrant).
std::recursive_mutex& pdfium_mutex();

// Holds the process-wide PDFium lock for its lifetime.
class PdfiumGuard {
 public:
  PdfiumGuard() : lock_(pdfium_mutex()) {}
  PdfiumGuard(const PdfiumGuard&) = delete;
  PdfiumGuard& operator=(const PdfiumGuard&) = delete;

 private:
  std::unique_lock<std::recursive_mutex> lock_;
};

// Runs fn(api) under the PDFium lock and answers what fn answers.
template <class F>
decltype(auto) with_pdfium(const Pdfium& api, F&& fn) {
  PdfiumGuard guard;
  return std::forward<F>(fn)(api);
}

// A description of PDFium's last error code (FPDF_GetLastError), for error
// texts: "file is not a PDF or is damaged (PDFium error 3)". Call under the lock.
std::string last_error_text(const Pdfium& api);
std::string error_code_text(unsigned long code);

}  // namespace kavro_pdf_engine::bindings
