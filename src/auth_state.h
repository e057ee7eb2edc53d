// The sign-in in progress: the PKCE verifier and the state value that the
// callback must match, and when that sign-in began. Each field has its own
// lock; the start time shares the state's.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace kavro_desktop_lib {

struct AuthState {
  std::mutex verifier_mutex;
  std::optional<std::string> pkce_verifier;
  std::mutex state_mutex;
  std::optional<std::string> state;
  std::chrono::steady_clock::time_point state_started{};
};

}  // namespace kavro_desktop_lib
