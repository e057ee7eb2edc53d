// The signed-in user's record under key `user` of the store file auth.json.
// Failures here never fail a command: the record only feeds the page.
#pragma once

#include <string>

#include "src/auth/claims.h"

namespace kavro_desktop_lib::auth {

inline constexpr const char* kStoreFile = "auth.json";

void save_user(const std::string& store_dir, const UserInfo& user);
void forget_user(const std::string& store_dir);

}  // namespace kavro_desktop_lib::auth
