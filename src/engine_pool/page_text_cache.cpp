/*
 * Holds page texts in a list ordered by use, with a map from file identity to list node, both
 * changed under one mutex. A lookup moves its entry to the front, and an insert drops entries from
 * the back until the byte total fits the bound.
 */
#include "src/engine_pool/page_text_cache.h"

#include <sys/stat.h>

namespace kavro_desktop_lib::engine_pool {

namespace {

uint64_t size_of(const PageTexts& texts) {
  uint64_t n = sizeof(PageTexts) + texts.size() * sizeof(PageTexts::value_type);
  for (const auto& t : texts)
    if (t) n += t->capacity();
  return n;
}

int64_t ns_of(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

}  // namespace

std::optional<FileIdentity> identify(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                      static_cast<uint64_t>(st.st_size), ns_of(st.st_mtim), ns_of(st.st_ctim)};
}

std::shared_ptr<const PageTexts> PageTextCache::find(const FileIdentity& id) {
  std::lock_guard lock(mutex_);
  auto it = index_.find(id);
  if (it == index_.end()) return nullptr;
  // Splicing relinks the node without copying it, so the iterator stored in the index stays valid.
  lru_.splice(lru_.begin(), lru_, it->second);
  return it->second->texts;
}

void PageTextCache::put(const FileIdentity& id, std::shared_ptr<const PageTexts> texts) {
  const uint64_t n = size_of(*texts);
  std::lock_guard lock(mutex_);
  // The old entry goes first, even when the new one then proves too large to keep.
  if (auto it = index_.find(id); it != index_.end()) {
    bytes_ -= it->second->bytes;
    lru_.erase(it->second);
    index_.erase(it);
  }
  if (n > max_bytes_) return;
  lru_.push_front(Entry{id, std::move(texts), n});
  index_[id] = lru_.begin();
  bytes_ += n;
  // The new entry fits the bound by itself, so the loop ends before reaching it: with a bound of
  // 100, 80 held and 50 added, dropping a last entry of 30 leaves 100 and stops.
  while (bytes_ > max_bytes_) {
    const Entry& last = lru_.back();
    bytes_ -= last.bytes;
    index_.erase(last.id);
    lru_.pop_back();
  }
}

uint64_t PageTextCache::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

size_t PageTextCache::entries() const {
  std::lock_guard lock(mutex_);
  return lru_.size();
}

}  // namespace kavro_desktop_lib::engine_pool
