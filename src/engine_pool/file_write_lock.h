// The files this process's commands are reading and writing: a command that
// writes a file holds it from its first read of it to the end of its write,
// so a second command on that file waits and then reads the first one's
// output instead of undoing it. Different files are worked on at once.
#pragma once

#include <string>
#include <vector>

namespace kavro_desktop_lib::engine_pool {

class FileWriteLock {
 public:
  // Locks every one of `paths` by its canonical form, all at once (no order
  // of taking them can deadlock); a refused path is skipped (the command
  // answers that itself).
  explicit FileWriteLock(const std::vector<std::string>& paths);
  explicit FileWriteLock(const std::string& path) : FileWriteLock(std::vector<std::string>{path}) {}
  ~FileWriteLock();
  FileWriteLock(const FileWriteLock&) = delete;
  FileWriteLock& operator=(const FileWriteLock&) = delete;

 private:
  std::vector<std::string> files_;
};

}  // namespace kavro_desktop_lib::engine_pool
