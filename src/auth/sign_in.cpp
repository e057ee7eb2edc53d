// Browser sign-in: start_login makes the PKCE proof and the state, keeps
// them in AuthState and opens the authorization page; handle_callback
// checks the redirect against them, exchanges the code for tokens, stores
// the tokens and the user record and tells the page.

#include <chrono>
#include <memory>

#include "src/auth/claims.h"
#include "src/auth/pkce.h"
#include "src/auth/tokens.h"
#include "src/auth/user_store.h"
#include "src/command_surface.h"
#include "src/pdf/encoding/unicode_text.h"
#include "src/secrets.h"
#include "src/util/fs_util.h"
#include "src/util/http_client.h"

namespace kavro_desktop_lib::auth {

namespace {

using commands::Args;
using commands::Supplied;
using nlohmann::json;

// The query of an absolute URL ("" when it has none); scheme, host, path
// and fragment do not matter.
Result<std::string> callback_query(const std::string& url) {
  std::string why;
  auto query = http::url_query(url, &why);
  if (!query) return KavroError::auth("URL non valido: " + why);
  return *query;
}

// The one value of `name`; a name given twice makes the callback ambiguous.
enum class Found { None, Once, Repeated };
// On Repeated, value holds the last occurrence, so callers must look at the result before using
// it: "code=a&code=b" returns Repeated with "b".
Found lookup(const url_codec::Pairs& params, const char* name, std::string* value) {
  Found found = Found::None;
  for (const auto& [k, v] : params) {
    if (k != name) continue;
    found = found == Found::None ? Found::Once : Found::Repeated;
    *value = v;
  }
  return found;
}

// Both secrets are stored before the browser opens, so that the redirect finds them however soon
// it arrives. Starting again replaces them, and a callback from the earlier attempt then no longer
// matches.
Result<json> start_login(const Supplied& s) {
  const Services& services = s.require_services();
  Pkce pkce = generate_pkce();
  std::string state = fs_util::uuid_v4_text();
  {
    // The verifier and the state have separate mutexes. Here and in handle_callback one is
    // released before the other is taken, so no lock order is needed.
    std::lock_guard lock(s.auth_state.verifier_mutex);
    s.auth_state.pkce_verifier = pkce.verifier;
  }
  {
    std::lock_guard lock(s.auth_state.state_mutex);
    s.auth_state.state = state;
    // Set under the same lock as the state, so the time read later belongs to that state. The
    // steady clock keeps the attempt's age independent of changes to the system time.
    s.auth_state.state_started = std::chrono::steady_clock::now();
  }
  std::string url = authorization_url(services.account.sign_in_origin, pkce.challenge, state);
  if (auto failure = s.system.opener.open_url(url)) return KavroError::auth(*failure);
  return json(nullptr);
}

// The checks run in a fixed order. Those on the URL alone come first and leave AuthState
// untouched, so a malformed callback does not end a pending login. After them the state and the
// verifier are taken out and compared, and only then is the code sent to the server.
Result<json> handle_callback(const std::string& url, const Supplied& s) {
  const Services& services = s.require_services();
  AuthState& auth = s.auth_state;
  KAVRO_TRY(std::string query, callback_query(url));
  url_codec::Pairs params = url_codec::form_decode(query);
  std::string code, state;
  Found code_found = lookup(params, "code", &code);
  if (code_found == Found::None)
    return KavroError::auth_coded("auth_missing_code", "Codice di autorizzazione mancante");
  Found state_found = lookup(params, "state", &state);
  if (state_found == Found::None) return KavroError::auth_coded("auth_missing_state", "State mancante nella callback");
  // Tested after both lookups, so a missing parameter is reported ahead of a repeated one. If both
  // are repeated, the message names "code".
  if (code_found == Found::Repeated || state_found == Found::Repeated)
    return KavroError::auth_coded("auth_repeated_parameter",
                                  std::string("Parametro ripetuto nella callback: ") +
                                      (code_found == Found::Repeated ? "code" : "state"));

  std::optional<std::string> pending;
  std::chrono::steady_clock::time_point started;
  {
    std::lock_guard lock(auth.state_mutex);
    // Taking the state out makes it good for one callback: a second with the same URL gets
    // auth_no_login. It is cleared before the comparison, so a mismatch also ends the attempt.
    pending = std::exchange(auth.state, std::nullopt);
    started = auth.state_started;
  }
  if (!pending) return KavroError::auth_coded("auth_no_login", "Nessun login in corso");
  if (*pending != state)
    return KavroError::auth_coded("auth_state_mismatch", "State non corrisponde — possibile attacco CSRF");
  std::optional<std::string> verifier;
  {
    std::lock_guard lock(auth.verifier_mutex);
    // Taken only once the state has matched, and likewise usable once.
    verifier = std::exchange(auth.pkce_verifier, std::nullopt);
  }
  if (!verifier) return KavroError::auth_coded("auth_missing_verifier", "PKCE verifier mancante");
  // Checked after both values are taken, so an expired attempt leaves neither behind.
  if (std::chrono::steady_clock::now() - started > std::chrono::seconds(services.account.sign_in_attempt_seconds))
    return KavroError::auth_coded("auth_login_expired", "Login scaduto: effettua di nuovo il login");

  // The redirect URI is the same constant that went into the authorization address, as OAuth
  // requires the two to be equal. The code and the verifier are also passed as the secrets to
  // strike from error texts.
  auto exchanged = exchange_tokens(services.account,
                                   {{"grant_type", "authorization_code"},
                                    {"client_id", kClientId},
                                    {"redirect_uri", kRedirectUri},
                                    {"code", code},
                                    {"code_verifier", *verifier}},
                                   kCodeGrant, {code, *verifier});
  if (!exchanged) return std::move(exchanged).error();
  const TokenResponse& tokens = *exchanged;

  // Both tokens are checked before either is stored, so a refused answer
  // leaves the stored pair as it was.
  if (tokens.refresh_token && pdf::text::is_blank(*tokens.refresh_token))
    return KavroError::auth("Cannot write empty auth token");
  KAVRO_CHECK(secrets::write_auth_token(services.credentials, secrets::kAccessToken, tokens.access_token));
  if (tokens.refresh_token)
    KAVRO_CHECK(secrets::write_auth_token(services.credentials, secrets::kRefreshToken, *tokens.refresh_token));

  json user = nullptr;
  // The ID token is preferred, with the access token as a fallback. If the one chosen cannot be
  // decoded, sign-in still succeeds: no user record is saved, and both the event and the user
  // value are null.
  if (auto claims = decode_jwt_claims(tokens.id_token ? *tokens.id_token : tokens.access_token)) {
    UserInfo info = user_info_from_claims(*claims);
    save_user(services.store_dir, info);
    user = to_json(info);
  }
  // Emitted after the tokens and the record are written, so a listener that asks for the access
  // token at once gets the new one.
  s.app.emit("auth-changed", user);
  return token_set_json(tokens);
}

KAVRO_COMMAND(start_login, [](const Args&, const Supplied& s) -> Result<json> { return start_login(s); });

KAVRO_COMMAND(handle_callback, [](const Args& a, const Supplied& s) -> Result<json> {
  return handle_callback(a.text("url"), s);
});

}  // namespace

}  // namespace kavro_desktop_lib::auth
