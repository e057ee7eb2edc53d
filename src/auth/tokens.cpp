/*
 * Trades a grant for tokens at the sign-in server and turns the answer into a TokenResponse or an
 * error. A successful body is read strictly, member by member. A refused one is searched loosely
 * for token values, which join the secrets the caller sent in the list given to redaction before
 * the body is quoted in the error. The caller supplies the opening words for each kind of failure,
 * so sign-in and refresh share the same path.
 */
#include "src/auth/tokens.h"

#include "src/util/json_decode.h"
#include "src/util/secret_redact.h"

namespace kavro_desktop_lib::auth {

using nlohmann::json;

namespace {

// The answer's values are tokens: a refusal names the member and the kind
// of value found, never the value.
[[noreturn]] void refuse(const char* field, const json& v, const char* expected) {
  throw decode::DecodeError("invalid type: " + decode::describe_kind(v) + ", expected " + expected + " at `" +
                            field + "`");
}

// The access and refresh tokens travel in headers and forms: a control
// character in one is refused rather than stored.
std::string token_text(const char* field, const json& v, bool travels = true) {
  if (!v.is_string()) refuse(field, v, "a string");
  std::string token = v.get<std::string>();
  // The loop variable is unsigned because a signed char would make UTF-8 bytes from 0x80 up
  // negative, and the < 0x20 test would refuse them.
  if (travels)
    for (unsigned char c : token)
      if (c < 0x20 || c == 0x7F) throw decode::DecodeError(std::string("`") + field + "` holds control characters");
  return token;
}

// A missing member and an explicit null both mean no token; any other kind than a string is
// refused.
std::optional<std::string> token_or_null(const char* field, const json* v, bool travels = true) {
  if (!v || v->is_null()) return std::nullopt;
  return token_text(field, *v, travels);
}

// Drives the search of refused bodies in both JSON and form encoding, so a new token member has to
// be added here to be found.
constexpr const char* kTokenNames[] = {"access_token", "refresh_token", "id_token"};

// The JSON strings that follow `"name":` anywhere in `body`, read without
// parsing the rest: a refusal is often JSON beside other text.
void quoted_members(std::string_view body, const std::string& name, std::vector<std::string>& out) {
  // With its quotes the name matches only as a whole: "id_token" is not found inside
  // "old_id_token".
  const std::string key = "\"" + name + "\"";
  for (size_t at = body.find(key); at != std::string_view::npos; at = body.find(key, at + 1)) {
    size_t p = at + key.size();
    auto skip_ws = [&] {
      while (p < body.size() && std::string_view(" \t\r\n").find(body[p]) != std::string_view::npos) ++p;
    };
    skip_ws();
    // The name can also occur as a value, as in ["id_token"]; without a colon after it the search
    // moves on.
    if (p >= body.size() || body[p] != ':') continue;
    ++p;
    skip_ws();
    if (p >= body.size() || body[p] != '"') continue;
    // The scan steps over a backslash together with the character after it, so an escaped quote
    // does not end the string.
    size_t end = p + 1;
    while (end < body.size() && body[end] != '"') end += body[end] == '\\' ? 2 : 1;
    if (end >= body.size()) break;
    // Includes both quotes, so the piece is a complete JSON string and the parser resolves its
    // escapes. If it is not valid JSON, the raw text between the quotes is used.
    std::string_view quoted = body.substr(p, end + 1 - p);
    json v = json::parse(quoted.begin(), quoted.end(), nullptr, /*allow_exceptions=*/false);
    out.push_back(v.is_string() ? v.get<std::string>() : std::string(body.substr(p + 1, end - p - 1)));
  }
}

}  // namespace

TokenResponse parse_token_response(std::string_view body) {
  json v = decode::parse_strict(body);
  decode::expect_object(v, "TokenResponse");
  TokenResponse r;
  auto field = [&](const char* name) -> const json* {
    auto it = v.find(name);
    return it == v.end() ? nullptr : &*it;
  };
  r.access_token = token_text("access_token", decode::required_field(v, "access_token"));
  r.refresh_token = token_or_null("refresh_token", field("refresh_token"));
  // The control character check is off here because the ID token is only decoded for its claims,
  // not sent on.
  r.id_token = token_or_null("id_token", field("id_token"), false);
  // 3600 is accepted; -1, 3600.5 and null are refused. Unlike the optional tokens, null does not
  // count as missing here; only a missing member leaves the default in place.
  if (const json* e = field("expires_in")) {
    if (e->is_number_unsigned())
      r.expires_in = e->get<uint64_t>();
    else if (e->is_number_integer() && e->get<int64_t>() >= 0)
      r.expires_in = static_cast<uint64_t>(e->get<int64_t>());
    else
      refuse("expires_in", *e, "u64");
  }
  return r;
}

json token_set_json(const TokenResponse& r) {
  // The page gets the refresh_token member but always empty: the real one stays in the credential
  // store, where the refresh command reads it.
  return json{{"access_token", r.access_token}, {"refresh_token", ""}, {"expires_in", r.expires_in}};
}

// The body's format is not known in advance, so it is searched both as JSON text and as a form.
// The same value may appear twice in the result.
std::vector<std::string> tokens_in_body(std::string_view body) {
  std::vector<std::string> out;
  for (const char* name : kTokenNames) quoted_members(body, name, out);
  for (const auto& [k, value] : url_codec::form_decode(body))
    for (const char* name : kTokenNames)
      if (k == name) out.push_back(value);
  return out;
}

Result<TokenResponse> exchange_tokens(const AccountSettings& settings, const url_codec::Pairs& form,
                                      const GrantTexts& texts, const std::vector<std::string>& secrets) {
  http::Request request;
  request.url = settings.sign_in_origin + "/api/auth/token";
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = url_codec::form_encode(form);
  auto response = http::post(request, settings.http);
  // No answer arrived at all. The transport's message is redacted too, as it might repeat part of
  // the request.
  if (!response) return KavroError::auth(texts.unsent + redact_secrets(response.error(), secrets));
  if (!response->success()) {
    // The status already settles the refusal, so a body that could not be read in full is left out
    // of the message.
    if (response->body_error) return KavroError::auth(texts.refused);
    // A refusal's body loses what was sent and what it calls a token itself.
    std::vector<std::string> known = secrets;
    for (auto& t : tokens_in_body(response->body)) known.push_back(std::move(t));
    return KavroError::auth(texts.refused + redact_secrets(response->body, known));
  }
  // A success status with an incomplete body counts as an invalid answer, and parsing is not
  // attempted.
  if (response->body_error) return KavroError::auth(texts.invalid + redact_secrets(*response->body_error, secrets));
  // The reader's messages name members and kinds, never values.
  try {
    return parse_token_response(response->body);
  } catch (const decode::DecodeError& e) {
    // Turns the reader's exception into an ordinary error result, so callers handle a malformed
    // answer as they do a refusal.
    return KavroError::auth(texts.invalid + redact_secrets(e.what(), secrets));
  }
}

}  // namespace kavro_desktop_lib::auth
