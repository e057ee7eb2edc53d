// Fakes of the system services for tests: an opener that records what it
// was asked to open and launches nothing, and a print dialog that answers
// what the test scripted. Header-only, so the test bridge shares them.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/opener.h"
#include "src/print_dialog.h"

namespace kavro_test {

class RecordingOpener : public kavro_desktop_lib::Opener {
 public:
  struct Launch {
    std::string target;
    bool is_path;
  };
  std::vector<Launch> launches() {
    std::lock_guard lock(mutex_);
    return launched_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    launched_.clear();
    fail_with_.reset();
  }
  // The next launches fail with this reason.
  void fail_with(std::string why) {
    std::lock_guard lock(mutex_);
    fail_with_ = std::move(why);
  }

 protected:
  std::optional<std::string> launch(const std::string& target, bool is_path) override {
    std::lock_guard lock(mutex_);
    if (fail_with_) return fail_with_;
    launched_.push_back({target, is_path});
    return std::nullopt;
  }

 private:
  std::mutex mutex_;
  std::vector<Launch> launched_;
  std::optional<std::string> fail_with_;
};

class ScriptedPrintDialog : public kavro_desktop_lib::PrintDialog {
 public:
  struct Shown {
    std::string title;
    uint32_t total_pages;
  };
  void answer(std::optional<kavro_desktop_lib::PrintChoice> choice) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(choice);
  }
  std::vector<Shown> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  std::optional<kavro_desktop_lib::PrintChoice> run(const std::string& title, uint32_t total_pages) override {
    std::lock_guard lock(mutex_);
    shown_.push_back({title, total_pages});
    return answer_;
  }

 private:
  std::mutex mutex_;
  std::optional<kavro_desktop_lib::PrintChoice> answer_;
  std::vector<Shown> shown_;
};

}  // namespace kavro_test
