// Where the running version is installed, if it was installed as a
// version beside others (the updater's layout, install.h).
#include <filesystem>
#include <system_error>

#include "src/update/install.h"

namespace kavro_desktop_lib::update {

namespace fsys = std::filesystem;

std::optional<std::string> installation_root_of(const std::string& executable_dir) {
  std::error_code ec;
  fsys::path dir = fsys::weakly_canonical(executable_dir, ec);
  if (ec || dir.parent_path().filename() != "versions") return std::nullopt;
  fsys::path root = dir.parent_path().parent_path();
  if (!fsys::is_symlink(root / "current", ec)) return std::nullopt;
  return root.string();
}

std::optional<std::string> staged_version(const std::string& root) {
  std::error_code ec;
  fsys::path target = fsys::read_symlink(fsys::path(root) / "current", ec);
  if (ec) return std::nullopt;
  auto it = target.begin();
  if (it == target.end() || *it != "versions" || ++it == target.end()) return std::nullopt;
  std::string name = it->string();
  if (++it != target.end() || name.empty()) return std::nullopt;
  return name.substr(0, name.rfind('~'));
}

}  // namespace kavro_desktop_lib::update
