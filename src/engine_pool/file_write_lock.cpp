/*
 * Keeps one process-wide set of canonical paths under one mutex: the constructor waits until none
 * of its files is in the set, then adds them together, and the destructor removes them and wakes
 * the waiters.
 */
#include "src/engine_pool/file_write_lock.h"

#include <algorithm>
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

// Never destroyed: a worker thread can still be ending a job while the
// process exits and destroys its statics.
Busy& busy() {
  static Busy* b = new Busy;
  return *b;
}

}  // namespace

FileWriteLock::FileWriteLock(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    auto canonical = path_guard::canonicalize_strict(path);
    if (canonical.ok()) files_.push_back(std::move(canonical).value());
  }
  std::sort(files_.begin(), files_.end());
  files_.erase(std::unique(files_.begin(), files_.end()), files_.end());
  if (files_.empty()) return;
  std::unique_lock lock(busy().mutex);
  // The test and the insert share one hold of the mutex, so two woken waiters cannot both take a
  // file. A thread that already holds one of these files would wait here forever.
  busy().released.wait(lock, [&] {
    return std::none_of(files_.begin(), files_.end(), [](const std::string& f) { return busy().files.count(f) > 0; });
  });
  busy().files.insert(files_.begin(), files_.end());
}

FileWriteLock::~FileWriteLock() {
  if (files_.empty()) return;
  {
    std::lock_guard lock(busy().mutex);
    for (const auto& f : files_) busy().files.erase(f);
  }
  // Waiters may want different files, so waking just one could pick a waiter that is still
  // blocked.
  busy().released.notify_all();
}

}  // namespace kavro_desktop_lib::engine_pool
