/*
 * Reduces a crashed job to a text key and looks it up in a bounded queue of earlier keys. The key
 * is built before the lock is taken, as it needs no shared state. Lookup and insertion share one
 * lock, so two threads reporting the same new input cannot both be told it is new.
 */
#include "src/engine_pool/crash_record.h"

#include <algorithm>
#include <functional>

#include "src/engine_pool/page_text_cache.h"

namespace kavro_desktop_lib::engine_pool {

namespace {

using nlohmann::json;

// The members through which jobs and the commands they carry name the files
// they read.
constexpr const char* kInputKeys[] = {"path", "pathA", "pathB", "paths", "files"};

void add_files(const json& v, std::string& key) {
  if (!v.is_object()) return;
  for (const char* name : kInputKeys) {
    auto it = v.find(name);
    if (it == v.end()) continue;
    auto add = [&](const json& p) {
      if (!p.is_string()) return;
      auto id = identify(p.get<std::string>());
      if (!id) return;
      // Keys follow the order of the names: the same files listed in another order give another
      // key.
      key += std::to_string(id->device) + ":" + std::to_string(id->inode) + ":" + std::to_string(id->size) + ":" +
             std::to_string(id->mtime_ns) + ":" + std::to_string(id->ctime_ns) + ";";
    };
    if (it->is_array()) {
      for (const auto& p : *it) add(p);
    } else {
      add(*it);
    }
  }
}

}  // namespace

std::string CrashRecord::input_key(const Frame& job) {
  std::string key;
  add_files(job.value, key);
  if (job.value.is_object() && job.value.contains("payload")) add_files(job.value["payload"], key);
  if (!key.empty()) return "files " + key;
  // Invalid UTF-8 is replaced because dump would otherwise throw on it.
  const std::string text = job.value.dump(-1, ' ', false, json::error_handler_t::replace);
  return "job " + std::to_string(std::hash<std::string>{}(text)) + ":" +
         std::to_string(std::hash<std::string>{}(job.bytes)) + ":" + std::to_string(job.bytes.size());
}

bool CrashRecord::crashed_again(const Frame& job) {
  std::string key = input_key(job);
  std::lock_guard lock(mutex_);
  // A repeat does not move its key, so eviction goes by first crash: with 64 kept, the 65th
  // distinct input drops the oldest.
  if (std::find(keys_.begin(), keys_.end(), key) != keys_.end()) return true;
  keys_.push_back(std::move(key));
  if (keys_.size() > max_) keys_.pop_front();
  return false;
}

}  // namespace kavro_desktop_lib::engine_pool
