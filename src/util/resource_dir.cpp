/*
 * Finds the resources folder next to the running binary, whose path Linux gives through
 * /proc/self/exe, and falls back on a folder fixed when the program is built.
 */
#include "src/util/resource_dir.h"

#include <filesystem>
#include <system_error>

namespace kavro_desktop_lib::inline util {

namespace fs = std::filesystem;

std::optional<std::string> executable_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path().string();
}

std::optional<std::string> resource_dir(std::string* why) {
  std::error_code ec;
  if (auto dir = executable_dir()) {
    fs::path beside = fs::path(*dir) / "resources";
    // With ec passed, a path that cannot be examined counts as no folder instead of throwing.
    if (fs::is_directory(beside, ec)) return beside.string();
  }
#ifdef KAVRO_DEFAULT_RESOURCE_DIR
  if (fs::is_directory(KAVRO_DEFAULT_RESOURCE_DIR, ec)) return std::string(KAVRO_DEFAULT_RESOURCE_DIR);
#endif
  if (why) *why = "nessuna cartella resources accanto all'eseguibile";
  return std::nullopt;
}

}  // namespace kavro_desktop_lib::util
