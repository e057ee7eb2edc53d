#include "src/engine_pool/file_write_lock.h"

#include <condition_variable>
#include <mutex>
#include <set>

#include "src/path_guard.h"

namespace kavro_desktop_lib::engine_pool {

namespace {

struct Busy {
  std::mutex mutex;
  std::condition_variable released;
  std::set<std::string> files;
};

Busy& busy() {
  static Busy b;
  return b;
}

}  // namespace

FileWriteLock::FileWriteLock(const std::string& path) {
  auto canonical = path_guard::canonicalize_strict(path);
  if (!canonical.ok()) return;
  file_ = canonical.value();
  std::unique_lock lock(busy().mutex);
  busy().released.wait(lock, [&] { return busy().files.count(file_) == 0; });
  busy().files.insert(file_);
}

FileWriteLock::~FileWriteLock() {
  if (file_.empty()) return;
  {
    std::lock_guard lock(busy().mutex);
    busy().files.erase(file_);
  }
  busy().released.notify_all();
}

}  // namespace kavro_desktop_lib::engine_pool
