// The system opener: hands an address to the desktop, which opens it with
// its default handler (the default browser for https). The Linux
// implementation goes through GIO; RecordingOpener stands in for it in tests.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kavro_desktop_lib::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // Returns once the system has accepted the request; nothing on success,
  // else the system's description of the failure.
  virtual std::optional<std::string> open_uri(const std::string& uri) = 0;
};

// GIO's default handler for the address's scheme.
std::unique_ptr<Opener> system_opener();

// Records what it is asked to open; fails with `failure` when one is set.
class RecordingOpener : public Opener {
 public:
  std::optional<std::string> open_uri(const std::string& uri) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(uri);
    return failure_;
  }
  void fail_with(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
  }
  std::vector<std::string> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> opened_;
  std::optional<std::string> failure_;
};

}  // namespace kavro_desktop_lib::platform
