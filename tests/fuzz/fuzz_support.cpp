/*
 * Gives the fuzz targets a scratch folder, the PDFium lookup and a way to stop on a failed
 * property. The folder is made on first use and deleted by its static owner at normal exit. fail()
 * ends in abort(), which skips static destructors, so a failing run keeps its files.
 */
#include "tests/fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/bindings.h"

namespace kavro_fuzz {

namespace fs = std::filesystem;

namespace {
struct Scratch {
  std::string path;
  Scratch() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kavro-fuzz-XXXXXX";
    // mkdtemp writes the folder's final name over the X's in pattern, so path is taken only
    // afterwards.
    if (!::mkdtemp(pattern.data())) fail("cannot create a scratch folder");
    path = pattern;
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};
}  // namespace

const std::string& scratch_dir() {
  static Scratch s;
  return s.path;
}

std::string write_scratch(const std::string& name, std::string_view bytes) {
  std::string path = scratch_dir() + "/" + name;
  // Truncating drops the tail of a longer input written earlier under the same name.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) fail("cannot write " + path);
  return path;
}

bool use_source_pdfium() {
  kavro_pdf_engine::bindings::set_extra_search_dirs({std::string(KAVRO_SOURCE_DIR) + "/resources"});
  return kavro_pdf_engine::bindings::pdfium() != nullptr;
}

void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz property failed: %s\n", what.c_str());
  std::abort();
}

}  // namespace kavro_fuzz
