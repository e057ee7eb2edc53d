/*
 * Plays the sign-in server and wires the commands to it. The `AccountWorld` constructor points the
 * account settings at two local servers and hands the fakes to the dispatcher. A command goes in
 * through `call`, the sign-in address comes out through the opener, and `browse` takes it to
 * `handle`, which makes a code and later trades it for tokens. `handle` keeps the challenge, the
 * code and the current refresh token between requests, under one mutex.
 */
#include "tests/account_fixtures.h"

#include <curl/curl.h>

#include <openssl/evp.h>

#include "src/secrets.h"
#include "src/util/base64.h"
#include "src/util/fs_util.h"
#include "src/util/url_codec.h"

namespace kavro_test {

using nlohmann::json;
namespace url_codec = kavro_desktop_lib::url_codec;

std::string jwt(const json& claims) {
  using kavro_desktop_lib::base64::encode_url;
  return encode_url(R"({"alg":"none","typ":"JWT"})") + "." + encode_url(claims.dump()) + "." + encode_url("sig");
}

namespace {

// The first match wins. A missing field and an empty one both give "", so a caller comparing with
// stored state must rule out empty state first.
std::string form_value(const url_codec::Pairs& pairs, const std::string& name) {
  for (const auto& [k, v] : pairs)
    if (k == name) return v;
  return {};
}

// PKCE's S256 transform: Base64URL over the digest's raw bytes, not over its hex text.
std::string s256(const std::string& verifier) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(verifier.data(), verifier.size(), d, &n, EVP_sha256(), nullptr);
  return kavro_desktop_lib::base64::encode_url(std::string(reinterpret_cast<char*>(d), n));
}

Reply oauth_error(const std::string& code) { return Reply{400, json{{"error", code}}.dump()}; }

}  // namespace

FakeSignInServer::FakeSignInServer(const TestPki& pki, bool trusted)
    : https_(trusted ? pki.cert_file : pki.stranger_cert_file, trusted ? pki.key_file : pki.stranger_key_file,
             [this](const Exchange& ex) { return handle(ex); }) {}

void FakeSignInServer::answer_next(Reply reply) {
  answer_next([reply](const Exchange&) { return reply; });
}

void FakeSignInServer::answer_next(std::function<Reply(const Exchange&)> answer) {
  std::lock_guard lock(mutex_);
  // One slot, not a queue: a second call before the next token request replaces the first answer.
  next_ = std::move(answer);
}

std::vector<Exchange> FakeSignInServer::token_requests() {
  std::vector<Exchange> out;
  for (auto& ex : https_.requests())
    if (ex.target == "/api/auth/token") out.push_back(ex);
  return out;
}

Reply FakeSignInServer::handle(const Exchange& ex) {
  std::lock_guard lock(mutex_);
  if (ex.method == "GET" && ex.target.rfind("/api/oauth/authorize?", 0) == 0) {
    auto q = url_codec::form_decode(ex.target.substr(ex.target.find('?') + 1));
    if (form_value(q, "client_id") != "kavro-desktop" || form_value(q, "code_challenge_method") != "S256" ||
        form_value(q, "redirect_uri") != "kavro://auth/callback")
      return Reply{400, "bad authorization request"};
    // Each authorization request overwrites the challenge and the code, so only the latest code
    // can be redeemed.
    challenge_ = form_value(q, "code_challenge");
    code_ = last_code = "code-" + kavro_desktop_lib::fs_util::random_hex(8);
    Reply r{302, ""};
    r.headers = {{"Location", "kavro://auth/callback?code=" + code_ + "&state=" + form_value(q, "state")}};
    return r;
  }
  if (ex.method != "POST" || ex.target != "/api/auth/token") return Reply{404, "not found"};
  // The slot is emptied before the answer runs, so the following request meets the real checks
  // again. The answer runs with `mutex_` held and must not call `answer_next`, which would
  // deadlock. It also bypasses the issuing below: `refresh_token` stays as it was unless the
  // answer sets it.
  if (next_) return std::exchange(next_, nullptr)(ex);
  auto form = url_codec::form_decode(ex.body);
  if (form_value(form, "client_id") != "kavro-desktop") return oauth_error("invalid_client");
  std::string grant = form_value(form, "grant_type");
  if (grant == "authorization_code") {
    // Without the `empty` test, a request with no code would match a server that has issued none.
    if (code_.empty() || form_value(form, "code") != code_ || form_value(form, "redirect_uri") != "kavro://auth/callback" ||
        s256(form_value(form, "code_verifier")) != challenge_)
      return oauth_error("invalid_grant");
    code_.clear();  // a code is good once
  } else if (grant == "refresh_token") {
    if (refresh_token.empty() || form_value(form, "refresh_token") != refresh_token) return oauth_error("invalid_grant");
  } else {
    return oauth_error("unsupported_grant_type");
  }
  // The random claim makes each access token differ from the one before, so a test can tell a
  // renewed token from an old one.
  access_token = jwt({{"sub", "user-42"}, {"n", kavro_desktop_lib::fs_util::random_hex(6)}});
  refresh_token = "rt-" + kavro_desktop_lib::fs_util::random_hex(12);
  json answer = {{"access_token", access_token}, {"refresh_token", refresh_token}, {"expires_in", 3600},
                 {"token_type", "Bearer"}};
  if (grant == "authorization_code") answer["id_token"] = jwt(id_claims);
  return Reply{200, answer.dump()};
}

std::string FakeSignInServer::browse(const std::string& url, const std::string& ca_file) {
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
  std::string location;
  if (curl_easy_perform(c) == CURLE_OK) {
    // Redirects are not followed; curl only reports where this one leads. The string belongs to
    // the handle, so it is copied before the cleanup.
    char* redirect = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &redirect);
    if (redirect) location = redirect;
  }
  curl_easy_cleanup(c);
  return location;
}

const TestPki& shared_pki() {
  // Declared before `pki`, so the folder is destroyed after it at exit.
  static TempDir dir;
  static const TestPki pki(dir.path());
  return pki;
}

AccountWorld::AccountWorld() {
  // The fakes are local: no proxy of the machine may stand between.
  ::setenv("NO_PROXY", "127.0.0.1", 1);
  kavro_desktop_lib::AccountSettings settings;
  settings.sign_in_origin = sign_in.origin();
  settings.service_api_origin = api.origin();
  settings.http.ca_file = pki.ca_file;
  // Built before the dispatcher, which takes a plain pointer to it. The members' order in the
  // struct destroys the dispatcher first, then joins the pool, and only then frees the services.
  services = std::make_unique<kavro_desktop_lib::Services>(
      kavro_desktop_lib::Services{credentials, store_dir, settings});
  dispatcher = std::make_unique<kavro_desktop_lib::commands::Dispatcher>(
      kavro_desktop_lib::commands::Supplied{app, auth, pending, system, services.get()}, pool);
}

Answer AccountWorld::call(const std::string& command, const json& args) {
  auto reply = dispatcher->invoke_blocking(command, kavro_desktop_lib::commands::Payload::of(json::parse(args.dump())));
  return Answer{reply.ok, reply.value};
}

void AccountWorld::store(const std::string& kind, const std::string& value) {
  credentials.put_raw(kavro_desktop_lib::secrets::kService, kind, value, true);
}

std::optional<std::string> AccountWorld::stored(const std::string& kind) {
  return credentials.raw(kavro_desktop_lib::secrets::kService, kind);
}

json AccountWorld::store_file() {
  std::string path = store_dir + "/auth.json";
  // Gives JSON null, which a test can tell from an empty object in an existing file.
  if (!fs::exists(path)) return nullptr;
  return json::parse(read_bytes(path));
}

std::vector<std::pair<std::string, json>> AccountWorld::events() {
  // Copied under the app's lock, since commands run on pool threads may still be adding events.
  std::lock_guard lock(app.mutex);
  return app.events;
}

std::vector<std::string> AccountWorld::opened() {
  std::vector<std::string> out;
  for (const auto& l : opener.launches())
    if (!l.is_path) out.push_back(l.target);
  return out;
}

std::string AccountWorld::begin_sign_in() {
  Answer started = call("start_login");
  // An empty result means that the command failed or opened no address. Otherwise the last opened
  // address is the one visited, so earlier sign-ins in the same world do not interfere.
  if (!started.ok || opened().empty()) return {};
  return sign_in.browse(opened().back(), pki.ca_file);
}

}  // namespace kavro_test
