#include "engine/bindings.h"

#include <mutex>

namespace kavro_pdf_engine::bindings {

namespace {
std::once_flag g_dirs_once;
std::vector<std::string> g_dirs;
}  // namespace

void set_extra_search_dirs(std::vector<std::string> dirs) {
  std::call_once(g_dirs_once, [&] { g_dirs = std::move(dirs); });
}

std::vector<std::string> extra_search_dirs() {
  // Set once before any reader runs; a copy keeps callers off the storage.
  return g_dirs;
}

}  // namespace kavro_pdf_engine::bindings
