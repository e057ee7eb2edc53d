// The two OAuth tokens of the signed-in user (access and refresh) in the
// credential store and nowhere else: no file and no cache in memory. Every
// operation opens its own entry handle and releases it before returning.
// Failures are KavroError::Auth; a missing entry is never one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "src/credential_store.h"
#include "src/util/result.h"

namespace kavro_desktop_lib::secrets {

// The service both entries are filed under; the account is the token kind.
inline constexpr const char* kService = "kavro-desktop-auth";
inline constexpr const char* kAccessToken = "access_token";
inline constexpr const char* kRefreshToken = "refresh_token";

// The stored token trimmed of white space; nothing when none usable is stored.
Result<std::optional<std::string>> read_auth_token(CredentialStore& store, std::string_view kind);
// Stores `value` trimmed; a blank value is refused before the store is touched.
Status write_auth_token(CredentialStore& store, std::string_view kind, std::string_view value);
// Deletes both entries (a missing one counts as deleted).
Status clear_auth_tokens(CredentialStore& store);

// A raw stored secret as text: its UTF-8 reading when that is not blank,
// else its UTF-16LE reading, trimmed of U+0000 and white space.
std::optional<std::string> decode_secret_bytes(std::string_view bytes);

}  // namespace kavro_desktop_lib::secrets
