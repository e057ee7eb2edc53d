/*
 * Reads test overrides from a JSON object and lays them over the normal settings. load() fetches
 * the text and parse() checks it completely before returning, so apply() never sees a half-checked
 * set. Each apply() overload changes only the settings whose member was given. The origins and the
 * update endpoint must be HTTPS on the loopback address, which keeps a test from reaching outside
 * servers through them.
 */
#include "src/test_services.h"

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace kavro_desktop_lib::test_services {

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("KAVRO_TEST_SERVICES: " + what); }

// https://127.0.0.1[:port] and, for the update endpoint, a path after it.
bool is_local_https(const std::string& url, bool with_path) {
  const std::string prefix = "https://127.0.0.1";
  // Matches at the start only. A longer host name that merely begins with the address is refused
  // further down, because the character after the prefix is neither the end, a colon nor a slash.
  if (url.rfind(prefix, 0) != 0) return false;
  size_t at = prefix.size();
  if (at < url.size() && url[at] == ':') {
    size_t digits = at + 1;
    while (digits < url.size() && url[digits] >= '0' && url[digits] <= '9') ++digits;
    // A colon must be followed by one to five digits: ":8443" passes, ":" and ":123456" do not.
    if (digits == at + 1 || digits - at - 1 > 5) return false;
    at = digits;
  }
  // An origin has to end here, so even a trailing slash is refused; an endpoint needs at least
  // "/".
  if (at == url.size()) return !with_path;
  return with_path && url[at] == '/' && url.find_first_of(" \t\r\n", at) == std::string::npos;
}

}  // namespace

TestServices parse(const std::string& json_text) {
  // With exceptions turned off, malformed text comes back as a discarded value and gets the same
  // error as JSON that is not an object. An empty object is accepted and overrides nothing.
  nlohmann::json doc = nlohmann::json::parse(json_text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) fail("not a JSON object");
  TestServices t;
  // Ties each accepted name to the field of `t` it fills. A name not listed here is an error, so a
  // misspelt override cannot go unnoticed.
  const std::map<std::string, std::optional<std::string>*> members = {
      {"caFile", &t.ca_file},
      {"signInOrigin", &t.sign_in_origin},
      {"serviceApiOrigin", &t.service_api_origin},
      {"updateEndpoint", &t.update_endpoint},
      {"updatePublicKey", &t.update_public_key},
      {"installRoot", &t.install_root},
  };
  for (const auto& [key, value] : doc.items()) {
    auto it = members.find(key);
    if (it == members.end()) fail("unknown member `" + key + "`");
    // Refusing empty text means that a field which is set always holds something to apply.
    if (!value.is_string() || value.get_ref<const std::string&>().empty()) fail("`" + key + "` must be a text");
    *it->second = value.get<std::string>();
  }
  for (const auto* origin : {&t.sign_in_origin, &t.service_api_origin})
    if (*origin && !is_local_https(**origin, false)) fail("not an HTTPS origin on 127.0.0.1: " + **origin);
  if (t.update_endpoint && !is_local_https(*t.update_endpoint, true))
    fail("not an HTTPS address on 127.0.0.1: " + *t.update_endpoint);
  return t;
}

TestServices load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  return parse(text.str());
}

void apply(const TestServices& t, AccountSettings& account) {
  if (t.ca_file) account.http.ca_file = t.ca_file;
  if (t.sign_in_origin) account.sign_in_origin = *t.sign_in_origin;
  if (t.service_api_origin) account.service_api_origin = *t.service_api_origin;
}

void apply(const TestServices& t, platform::AppConfig& config) {
  apply(t, config.account);
  // The policy needs a change only when pages must connect to another service origin.
  if (!t.service_api_origin) return;
  config.service_api_origin = *t.service_api_origin;
  config.page_service_api_origin = *t.service_api_origin;
  for (auto& [directive, sources] : config.csp)
    if (directive == "connect-src") {
      // An existing directive keeps its sources and gains the origin at the end.
      sources += " " + *t.service_api_origin;
      return;
    }
  // Without its own directive, connecting falls back to default-src.
  std::string sources = "'self'";
  // A new connect-src replaces the fallback for connections, so it starts from the default-src
  // sources to keep what they allowed: "'self' data:" and an origin O give "'self' data: O".
  // Without a default-src it starts from 'self'.
  for (const auto& [directive, value] : config.csp)
    if (directive == "default-src") sources = value;
  config.csp.emplace_back("connect-src", sources + " " + *t.service_api_origin);
}

void apply(const TestServices& t, update::Settings& updater) {
  if (t.ca_file) updater.http.ca_file = t.ca_file;
  // Replaces the whole list, so the configured endpoints are not asked besides the test's own.
  if (t.update_endpoint) updater.endpoints = {*t.update_endpoint};
  if (t.update_public_key) updater.public_key = *t.update_public_key;
  if (t.install_root) updater.install_root = t.install_root;
}

}  // namespace kavro_desktop_lib::test_services
