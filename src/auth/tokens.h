// The token endpoint of the sign-in server, shared by the authorization-code
// grant (sign-in callback) and the refresh grant: the form posted, the
// answer read strictly, the failures each grant names in its own words, and
// the records that the account commands answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/services.h"
#include "src/util/result.h"
#include "src/util/url_codec.h"

namespace kavro_desktop_lib::auth {

struct TokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  uint64_t expires_in = 0;
  std::optional<std::string> id_token;
};

// One JSON object, members given once; access_token a text, refresh_token
// and id_token texts or null, expires_in an unsigned integer when present.
// A token holding control characters could not travel in a header: refused.
// Throws decode::DecodeError.
TokenResponse parse_token_response(std::string_view body);

// What the page gets: the access token as received, never the refresh token.
nlohmann::json token_set_json(const TokenResponse& r);

// The message prefixes of one grant: no answer, a refused answer (its body
// follows), an unreadable successful answer.
struct GrantTexts {
  const char* unsent;
  const char* refused;
  const char* invalid;
};
inline constexpr GrantTexts kCodeGrant{"Errore scambio token: ", "Token exchange fallito: ",
                                       "Risposta token non valida: "};
inline constexpr GrantTexts kRefreshGrant{"Errore refresh token: ", "Refresh token fallito: ",
                                          "Risposta refresh non valida: "};

// POST of `form` to {sign-in origin}/api/auth/token. The secrets sent (code,
// verifier, refresh token) are cut out of any text put into a message, and
// so are the tokens a refused answer names (src/util/secret_redact.h).
Result<TokenResponse> exchange_tokens(const AccountSettings& settings, const url_codec::Pairs& form,
                                      const GrantTexts& texts, const std::vector<std::string>& secrets);

// The values an answer body names access_token, refresh_token or id_token
// (JSON members wherever they stand, form fields), for redaction: a refused or
// unreadable answer may still hold the tokens it was issuing.
std::vector<std::string> tokens_in_body(std::string_view body);

}  // namespace kavro_desktop_lib::auth
