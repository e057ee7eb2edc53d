#include "src/auth/tokens.h"

#include "src/util/json_decode.h"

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
  if (travels)
    for (unsigned char c : token)
      if (c < 0x20 || c == 0x7F) throw decode::DecodeError(std::string("`") + field + "` holds control characters");
  return token;
}

std::optional<std::string> token_or_null(const char* field, const json* v, bool travels = true) {
  if (!v || v->is_null()) return std::nullopt;
  return token_text(field, *v, travels);
}

// Characters that continue a word or a token: letters and digits (any
// non-ASCII byte counts as a letter), "-", "_", "~" and the "%" of an
// escape. A "." joins only when more of a value follows it (a JWT's dots),
// not at a sentence's end. "=", "+", "/", "&" and "?" separate, as in forms
// and addresses: a value beside them still stands whole.
bool strong_part(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 0x80 || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         std::string_view("-_~%").find(c) != std::string_view::npos;
}
bool weak_part(char c) { return c == '.'; }

// Whether the text runs on from `at` in direction `step` (+1 or -1) as the
// same value would; going back, the index wraps past 0 and ends the loop.
bool runs_on(const std::string& text, size_t at, int step) {
  for (size_t i = at; i < text.size(); i += static_cast<size_t>(step)) {
    if (strong_part(text[i])) return true;
    if (!weak_part(text[i])) return false;
  }
  return false;
}

// Replaces `from` by `to` where it is neither preceded nor followed by what
// would make it part of a longer value.
void replace_whole(std::string& text, const std::string& from, std::string_view to) {
  if (from.empty()) return;
  size_t at = text.find(from);
  while (at != std::string::npos) {
    size_t end = at + from.size();
    bool whole = (at == 0 || !runs_on(text, at - 1, -1)) && (end == text.size() || !runs_on(text, end, +1));
    if (!whole) {
      at = text.find(from, at + 1);
      continue;
    }
    text.replace(at, from.size(), to);
    at = text.find(from, at + to.size());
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
  r.id_token = token_or_null("id_token", field("id_token"), false);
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
  return json{{"access_token", r.access_token}, {"refresh_token", ""}, {"expires_in", r.expires_in}};
}

std::string redact_secrets(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& s : secrets) {
    if (s.empty()) continue;
    replace_whole(text, s, "***");
    replace_whole(text, url_codec::form_encode({{"", s}}).substr(1), "***");
  }
  return text;
}

Result<TokenResponse> exchange_tokens(const AccountSettings& settings, const url_codec::Pairs& form,
                                      const GrantTexts& texts, const std::vector<std::string>& secrets) {
  http::Request request;
  request.url = settings.sign_in_origin + "/api/auth/token";
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = url_codec::form_encode(form);
  auto response = http::post(request, settings.http);
  if (!response) return KavroError::auth(texts.unsent + response.error());
  if (!response->success()) {
    std::string body = response->body_error ? std::string() : response->body;
    return KavroError::auth(texts.refused + redact_secrets(body, secrets));
  }
  if (response->body_error) return KavroError::auth(texts.invalid + *response->body_error);
  try {
    return parse_token_response(response->body);
  } catch (const decode::DecodeError& e) {
    return KavroError::auth(texts.invalid + redact_secrets(e.what(), secrets));
  }
}

}  // namespace kavro_desktop_lib::auth
