/*
 * Makes the verifier and challenge pair for a sign-in and builds the address that carries the
 * challenge. The verifier itself is not put in the address.
 */
#include "src/auth/pkce.h"

#include <openssl/evp.h>

#include "src/util/base64.h"
#include "src/util/fs_util.h"
#include "src/util/url_codec.h"

namespace kavro_desktop_lib::auth {

std::string verifier_from_bytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char b : bytes) {
    // The remainder is 0 to 61: byte 100 gives 38, which is 12 past 'a', so 'm'.
    int v = b % 62;
    out += static_cast<char>(v < 26 ? 'A' + v : v < 52 ? 'a' + (v - 26) : '0' + (v - 52));
  }
  return out;
}

std::string challenge_of(std::string_view verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // The hash is of the verifier's text, not of the random bytes behind it.
  EVP_Digest(verifier.data(), verifier.size(), digest, &len, EVP_sha256(), nullptr);
  return base64::encode_url(std::string_view(reinterpret_cast<const char*>(digest), len));
}

Pkce generate_pkce() {
  // 43 is the shortest verifier length that RFC 7636 allows.
  std::string verifier = verifier_from_bytes(fs_util::random_bytes(43));
  std::string challenge = challenge_of(verifier);
  return {std::move(verifier), std::move(challenge)};
}

// The challenge and state are inserted as given, so they must already be URL-safe, as base64url
// text and a UUID are.
std::string authorization_url(const std::string& origin, const std::string& challenge, const std::string& state) {
  return origin + "/api/oauth/authorize?response_type=code&client_id=" + kClientId +
         "&redirect_uri=" + url_codec::percent_encode(kRedirectUri) +
         "&scope=openid+profile+email+offline_access&code_challenge=" + challenge +
         "&code_challenge_method=S256&state=" + state;
}

}  // namespace kavro_desktop_lib::auth
