// Shared helpers of the platform tests: a scratch folder and a recording app.
#pragma once

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/app_handle.h"
#include "src/fs_util.h"

namespace kavro_test {

namespace fs = std::filesystem;

struct Scratch {
  fs::path dir;
  Scratch() {
    dir = fs::path(kavro_desktop_lib::fs_util::temp_dir()) / ("kavro-pt-" + kavro_desktop_lib::fs_util::random_hex(6));
    fs::create_directories(dir);
    dir = fs::canonical(dir);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string path(const std::string& rel) const { return (dir / rel).string(); }
  std::string file(const std::string& rel, const std::string& bytes = "%PDF-1.4\n") const {
    fs::create_directories((dir / rel).parent_path());
    std::ofstream(dir / rel, std::ios::binary) << bytes;
    return path(rel);
  }
};

struct RecordingApp : kavro_desktop_lib::AppHandle {
  std::mutex mutex;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  int focused = 0;
  void emit(const std::string& e, const nlohmann::json& p) override {
    std::lock_guard lock(mutex);
    events.emplace_back(e, p);
  }
  void focus_main_window() override {
    std::lock_guard lock(mutex);
    ++focused;
  }
};

}  // namespace kavro_test
