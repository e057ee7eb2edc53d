// Fakes of the system services for tests: an opener that records what it
// was asked to open and launches nothing. Header-only, so the test bridge
// shares it.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/platform/opener.h"

namespace kavro_test {

class RecordingOpener : public kavro_desktop_lib::platform::Opener {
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

}  // namespace kavro_test
