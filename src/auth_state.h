// The sign-in in progress: the PKCE verifier and the state value that the
// callback must match. Each field has its own lock.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace kavro_desktop_lib {

struct AuthState {
  std::mutex verifier_mutex;
  std::optional<std::string> pkce_verifier;
  std::mutex state_mutex;
  std::optional<std::string> state;
};

}  // namespace kavro_desktop_lib
