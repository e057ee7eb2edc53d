// The first half of the browser sign-in: the PKCE proof (RFC 7636, S256),
// the state value and the sign-in server's authorization address.
#pragma once

#include <string>
#include <string_view>

namespace kavro_desktop_lib::auth {

inline constexpr const char* kClientId = "kavro-desktop";
inline constexpr const char* kRedirectUri = "kavro://auth/callback";

struct Pkce {
  std::string verifier;   // 43 characters of A-Z a-z 0-9
  std::string challenge;  // base64url(SHA-256(verifier)), 43 characters
};

// 43 bytes from the OS random source, one character each.
Pkce generate_pkce();
// The verifier of given random bytes: b % 62 picks from A-Z, a-z, 0-9.
std::string verifier_from_bytes(std::string_view bytes);
std::string challenge_of(std::string_view verifier);

// "{origin}/api/oauth/authorize?response_type=code&client_id=...&state=..."
std::string authorization_url(const std::string& origin, const std::string& challenge, const std::string& state);

}  // namespace kavro_desktop_lib::auth
