// The signed-in session: the access token for the page's own calls, its
// renewal with the refresh token, and sign-out. None of these emits an
// event or touches the sign-in in progress.
#include <future>
#include <mutex>

#include "src/auth/pkce.h"
#include "src/auth/tokens.h"
#include "src/auth/user_store.h"
#include "src/command_surface.h"
#include "src/pdf/encoding/unicode_text.h"
#include "src/secrets.h"

namespace kavro_desktop_lib::auth {

namespace {

using commands::Args;
using commands::Supplied;
using nlohmann::json;

Status sign_out(const Services& services) {
  KAVRO_CHECK(secrets::clear_auth_tokens(services.credentials));
  forget_user(services.store_dir);
  return ok_status();
}

Result<json> get_access_token(const Supplied& s) {
  KAVRO_TRY(auto token, secrets::read_auth_token(s.require_services().credentials, secrets::kAccessToken));
  return token ? json(*token) : json(nullptr);
}

Result<json> refresh_once(const Supplied& s) {
  const Services& services = s.require_services();
  KAVRO_TRY(auto refresh, secrets::read_auth_token(services.credentials, secrets::kRefreshToken));
  if (!refresh)
    return KavroError::auth_coded("auth_no_refresh_token", "Nessun refresh token salvato: effettua di nuovo il login");
  auto exchanged = exchange_tokens(
      services.account, {{"grant_type", "refresh_token"}, {"client_id", kClientId}, {"refresh_token", *refresh}},
      kRefreshGrant, {*refresh});
  // A refused refresh changes nothing stored: the refusal may be of a token
  // another refresh has just replaced, and sign-out is the user's to choose.
  if (!exchanged) return std::move(exchanged).error();
  const TokenResponse& tokens = *exchanged;
  KAVRO_CHECK(secrets::write_auth_token(services.credentials, secrets::kAccessToken, tokens.access_token));
  if (tokens.refresh_token && !pdf::text::is_blank(*tokens.refresh_token))
    KAVRO_CHECK(secrets::write_auth_token(services.credentials, secrets::kRefreshToken, *tokens.refresh_token));
  return token_set_json(tokens);
}

// Refreshes that meet share one request and its answer: a server whose
// refresh tokens are good for one use would refuse the second request the
// token the first has just spent, and the page refreshes on every refused
// call, so two calls that meet an expired token would each refresh.
struct RefreshInFlight {
  std::mutex mutex;
  std::shared_future<Result<json>> answer;  // invalid: none in flight
};

Result<json> refresh_access_token(const Supplied& s) {
  // The process has one credential store, so one refresh in flight.
  static RefreshInFlight flight;
  std::promise<Result<json>> mine;
  std::shared_future<Result<json>> shared;
  {
    std::lock_guard lock(flight.mutex);
    if (flight.answer.valid())
      shared = flight.answer;
    else
      flight.answer = mine.get_future().share();
  }
  if (shared.valid()) return shared.get();
  // A refresh asked from now on starts afresh, with what is stored then;
  // those waiting get this one's answer, or what it threw.
  auto land = [&] {
    std::lock_guard lock(flight.mutex);
    flight.answer = {};
  };
  try {
    Result<json> result = refresh_once(s);
    land();
    mine.set_value(result);
    return result;
  } catch (...) {
    land();
    mine.set_exception(std::current_exception());
    throw;
  }
}

KAVRO_COMMAND(get_access_token, [](const Args&, const Supplied& s) -> Result<json> { return get_access_token(s); });

KAVRO_COMMAND(refresh_access_token, [](const Args&, const Supplied& s) -> Result<json> {
  return refresh_access_token(s);
});

KAVRO_COMMAND(logout, [](const Args&, const Supplied& s) -> Result<json> {
  KAVRO_CHECK(sign_out(s.require_services()));
  return json(nullptr);
});

}  // namespace

}  // namespace kavro_desktop_lib::auth
