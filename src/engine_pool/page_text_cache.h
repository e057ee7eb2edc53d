// Page texts of searched files, kept in the application so that a second
// query on an unchanged file reads no page again. Keyed by the file's
// identity (device, inode, size, modification and change times): a file
// that changed, or another file renamed over the path, is a new key.
// Least recently used entries go first once the byte bound is passed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace kavro_desktop_lib::engine_pool {

struct FileIdentity {
  uint64_t device = 0, inode = 0, size = 0;
  int64_t mtime_ns = 0, ctime_ns = 0;
  auto tie() const { return std::tie(device, inode, size, mtime_ns, ctime_ns); }
  bool operator<(const FileIdentity& o) const { return tie() < o.tie(); }
  bool operator==(const FileIdentity& o) const { return tie() == o.tie(); }
};

// The identity of the file at `path` (following links), or nullopt.
std::optional<FileIdentity> identify(const std::string& path);

// One text per page, nullopt where the page or its text could not be loaded.
using PageTexts = std::vector<std::optional<std::string>>;

class PageTextCache {
 public:
  explicit PageTextCache(uint64_t max_bytes) : max_bytes_(max_bytes) {}

  std::shared_ptr<const PageTexts> find(const FileIdentity& id);
  // An entry larger than the whole bound is not kept.
  void put(const FileIdentity& id, std::shared_ptr<const PageTexts> texts);
  uint64_t bytes() const;
  size_t entries() const;

 private:
  struct Entry {
    FileIdentity id;
    std::shared_ptr<const PageTexts> texts;
    uint64_t bytes;
  };
  mutable std::mutex mutex_;
  uint64_t max_bytes_;
  uint64_t bytes_ = 0;
  std::list<Entry> lru_;  // most recent first
  std::map<FileIdentity, std::list<Entry>::iterator> index_;
};

}  // namespace kavro_desktop_lib::engine_pool
