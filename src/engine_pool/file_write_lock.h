// The files this process is writing for its jobs: a second writer of one of
// them waits until the first is done, so writes of one file stay one at a
// time while different files are written at once.
#pragma once

#include <string>

namespace kavro_desktop_lib::engine_pool {

class FileWriteLock {
 public:
  // Locks `path` by its canonical form; nothing when the path is refused
  // (the writer answers that itself).
  explicit FileWriteLock(const std::string& path);
  ~FileWriteLock();
  FileWriteLock(const FileWriteLock&) = delete;
  FileWriteLock& operator=(const FileWriteLock&) = delete;

 private:
  std::string file_;
};

}  // namespace kavro_desktop_lib::engine_pool
