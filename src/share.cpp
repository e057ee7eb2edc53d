/*
 * Provides the create_share_link command, which posts a document id and an optional lifetime to
 * the service API and returns the link as JSON. The caller's base address must match the
 * configured origin before the access token is put into a request. Transport errors, refused
 * replies and decoding errors come back as Network errors with the token redacted.
 */
#include "src/share.h"

#include "src/auth/tokens.h"
#include "src/command_surface.h"
#include "src/pdf/encoding/unicode_text.h"
#include "src/util/http_client.h"
#include "src/util/json_decode.h"
#include "src/util/secret_redact.h"

namespace kavro_desktop_lib::share {

namespace {

using commands::Args;
using commands::Supplied;
using nlohmann::json;

// Picks the link out of the "data" object and renames its fields:
// {"data":{"token":"t","shareUrl":"u"}} gives token "t", share_url "u" and expires_at null. A
// decode::DecodeError raised here is caught by create_share_link.
json share_response(std::string_view body) {
  json wrapper = decode::parse_strict(body);
  decode::expect_object(wrapper, "Wrapper");
  const json& data = decode::required_field(wrapper, "data");
  decode::expect_object(data, "Inner");
  json out = json::object();
  out["token"] = decode::as_string(decode::required_field(data, "token"));
  out["share_url"] = decode::as_string(decode::required_field(data, "shareUrl"));
  const json* expires = decode::optional_field(data, "expiresAt");
  out["expires_at"] = expires ? json(decode::as_string(*expires)) : json(nullptr);
  return out;
}

Result<json> create_share_link(const Args& a, const Supplied& s) {
  const AccountSettings& settings = s.require_services().account;
  KAVRO_TRY(std::string origin, validate_api_base(a.text("apiBase"), settings.service_api_origin));
  const std::string& token = a.text("accessToken");
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["documentId"] = a.text("documentId");
  auto days = a.opt_u32("expiresInDays");
  // A lifetime that was not given is sent as an explicit null, so the field is present in both
  // cases.
  body["expiresInDays"] = days ? nlohmann::ordered_json(*days) : nlohmann::ordered_json(nullptr);

  http::Request request;
  request.url = origin + "/api/v1/shares";
  request.headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
  // The replace handler turns invalid UTF-8 in the document id into U+FFFD; the library's default
  // handler would throw instead.
  request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto response = http::post(request, settings.http);
  if (!response) return KavroError::network("Share request failed: " + redact_secrets(response.error(), {token}));
  if (!response->success()) {
    std::string text = response->body_error ? std::string() : response->body;
    // The reply may quote tokens other than the one sent, so those found in its text are redacted
    // as well.
    std::vector<std::string> known = auth::tokens_in_body(text);
    known.push_back(token);
    return KavroError::network("Share creation failed with status " + http::status_text(response->status) + ": " +
                               redact_secrets(text, known));
  }
  if (response->body_error) return KavroError::network("Bad share response JSON: " + *response->body_error);
  try {
    return share_response(response->body);
  } catch (const decode::DecodeError& e) {
    return KavroError::network(std::string("Bad share response JSON: error decoding response body: ") +
                               redact_secrets(e.what(), {token}));
  }
}

KAVRO_COMMAND(create_share_link, create_share_link);

}  // namespace

Result<std::string> validate_api_base(std::string_view text, const std::string& origin) {
  // White space goes before the slashes, so for an origin O the text " O// " becomes O and passes,
  // while "O/v1" is refused. The result has no slash at its end, which lets the caller append a
  // path that begins with one.
  std::string base = pdf::text::trim_ws(text);
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base == origin) return base;
  return KavroError::network("Origine API non consentita: " + base);
}

}  // namespace kavro_desktop_lib::share
