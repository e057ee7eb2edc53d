/*
 * Keeps one JSON object in memory between disk accesses: `open` loads it, `get` reads the loaded
 * copy, and changes reach the disk only through `save`, which rewrites the whole file.
 */
#include "src/util/store_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "src/util/fs_util.h"

namespace kavro_desktop_lib::inline util::store {

Result<StoreFile> StoreFile::open(const std::string& folder, const std::string& name) {
  StoreFile file(folder, (std::filesystem::path(folder) / name).string());
  struct stat st;
  // `lstat` does not follow links, so a symbolic link is refused below as not a regular file, even
  // one whose target is missing.
  if (::lstat(file.path_.c_str(), &st) != 0) {
    if (errno == ENOENT) return file;
    return KavroError::from_errno(errno);
  }
  if (!S_ISREG(st.st_mode)) return KavroError::io(file.path_ + " is not a regular file");
  KAVRO_TRY(std::string bytes, fs_util::read_file(file.path_));
  auto data = nlohmann::json::parse(bytes, nullptr, false);
  if (data.is_discarded() || !data.is_object()) return KavroError::io(file.path_ + " is not a JSON object");
  file.data_ = std::move(data);
  return file;
}

const nlohmann::json* StoreFile::get(const std::string& key) const {
  auto it = data_.find(key);
  return it == data_.end() ? nullptr : &*it;
}

Status StoreFile::save() const {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder_, ec)) {
    std::filesystem::path parent = std::filesystem::path(folder_).parent_path();
    // Parents get default permissions; only the last folder is made with 0700. EEXIST is accepted
    // because another process may create it meanwhile.
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) return KavroError::from_errno(errno);
  }
  return fs_util::write_file_atomic(path_, data_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace),
                                    0600);
}

}  // namespace kavro_desktop_lib::util::store
