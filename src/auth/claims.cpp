/*
 * Reads a user record out of a token's claims and writes such a record as JSON. Decoding reports
 * failure as an empty optional, while the mapping step accepts any JSON value and fills what it
 * cannot find with empty strings.
 */
#include "src/auth/claims.h"

#include "src/util/base64.h"

namespace kavro_desktop_lib::auth {

using nlohmann::json;

json to_json(const UserInfo& u) {
  json j = json::object();
  j["id"] = u.id;
  j["email"] = u.email;
  j["first_name"] = u.first_name;
  j["last_name"] = u.last_name;
  j["tenant"] = u.tenant;
  return j;
}

std::optional<json> decode_jwt_claims(std::string_view token) {
  size_t first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  // For "a.b.c" this leaves "b.c" and the next cut leaves "b". Without a second dot, find returns
  // npos and the whole rest is kept.
  std::string_view piece = token.substr(first + 1);
  piece = piece.substr(0, piece.find('.'));
  while (!piece.empty() && piece.back() == '=') piece.remove_suffix(1);
  auto bytes = base64::decode_url(piece);
  if (!bytes) return std::nullopt;
  json claims = json::parse(*bytes, nullptr, false);
  if (claims.is_discarded()) return std::nullopt;
  return claims;
}

UserInfo user_info_from_claims(const json& claims) {
  // A value that is not an object, a missing claim and a claim that is not a string all read as
  // "".
  auto text = [&](const char* key) -> std::string {
    if (!claims.is_object()) return {};
    auto it = claims.find(key);
    return it != claims.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  UserInfo u{text("sub"), text("email"), text("given_name"), text("family_name"), {}};
  if (u.first_name.empty() && u.last_name.empty()) {
    std::string name = text("name");
    // "A B C" gives first name "A" and last name "B C"; with no space the whole name becomes the
    // first name.
    size_t space = name.find(' ');
    u.first_name = name.substr(0, space);
    if (space != std::string::npos) u.last_name = name.substr(space + 1);
  }
  for (const char* key : {"tenant", "tenant_id", "tid"}) {
    u.tenant = text(key);
    if (!u.tenant.empty()) break;
  }
  return u;
}

}  // namespace kavro_desktop_lib::auth
