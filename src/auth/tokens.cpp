#include "src/auth/tokens.h"

#include "src/json_decode.h"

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

bool is_invalid_grant(const std::string& body) {
  json v = json::parse(body, nullptr, false);
  if (!v.is_object()) return false;
  auto it = v.find("error");
  return it != v.end() && it->is_string() && it->get<std::string>() == "invalid_grant";
}

void replace_all(std::string& text, const std::string& from, std::string_view to) {
  if (from.empty()) return;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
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
    replace_all(text, s, "***");
    replace_all(text, url_codec::form_encode({{"", s}}).substr(1), "***");
  }
  return text;
}

kavro_pdf_engine::Expected<TokenResponse, ExchangeFailure> exchange_tokens(const AccountSettings& settings,
                                                                          const url_codec::Pairs& form,
                                                                          const GrantTexts& texts,
                                                                          const std::vector<std::string>& secrets) {
  http::Request request;
  request.url = settings.sign_in_origin + "/api/auth/token";
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = url_codec::form_encode(form);
  auto response = http::post(request, settings.http);
  if (!response) return ExchangeFailure{KavroError::auth(texts.unsent + response.error())};
  if (!response->success()) {
    std::string body = response->body_error ? std::string() : response->body;
    return ExchangeFailure{KavroError::auth(texts.refused + redact_secrets(body, secrets)), is_invalid_grant(body)};
  }
  if (response->body_error) return ExchangeFailure{KavroError::auth(texts.invalid + *response->body_error)};
  try {
    return parse_token_response(response->body);
  } catch (const decode::DecodeError& e) {
    return ExchangeFailure{KavroError::auth(texts.invalid + redact_secrets(e.what(), secrets))};
  }
}

}  // namespace kavro_desktop_lib::auth
