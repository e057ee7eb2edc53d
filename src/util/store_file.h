// The application's key-value store files.
//
// The application's key-value store files (auth.json): one JSON object per
// file in the application's data folder, saved atomically and readable by
// the user alone.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "src/util/result.h"

namespace kavro_desktop_lib::inline util::store {

class StoreFile {
 public:
  // A missing file opens empty; one that is not a JSON object cannot be opened.
  static Result<StoreFile> open(const std::string& folder, const std::string& name);

  const nlohmann::json* get(const std::string& key) const;
  void set(const std::string& key, nlohmann::json value) { data_[key] = std::move(value); }
  void remove(const std::string& key) { data_.erase(key); }
  // Creates the folder (mode 0700) when missing; the file gets mode 0600.
  Status save() const;

 private:
  StoreFile(std::string folder, std::string path) : folder_(std::move(folder)), path_(std::move(path)) {}
  std::string folder_, path_;
  nlohmann::json data_ = nlohmann::json::object();
};

}  // namespace kavro_desktop_lib::util::store
