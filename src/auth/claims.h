// The signed-in user's record, read from the claims of a JSON Web Token.
// Nothing of the token is verified: the claims only fill the record that
// the page shows; the tokens themselves are what the services check.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kavro_desktop_lib::auth {

struct UserInfo {
  std::string id, email, first_name, last_name, tenant;
};
nlohmann::json to_json(const UserInfo& u);

// The JSON value of the token's middle piece (base64url, "=" at its end
// tolerated); nothing when it has no dot or the piece is not JSON.
std::optional<nlohmann::json> decode_jwt_claims(std::string_view token);

// sub, email, given_name/family_name (else name cut at its first space),
// and the first non-empty of tenant, tenant_id, tid; missing ones are "".
UserInfo user_info_from_claims(const nlohmann::json& claims);

}  // namespace kavro_desktop_lib::auth
