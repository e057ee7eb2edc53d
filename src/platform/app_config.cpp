/*
 * Turns the application and permission JSON documents into one checked AppConfig.
 * parse_app_config() reads values through small typed getters that throw on the first missing or
 * wrong one, naming its path, and then applies rules that span several values. A config it returns
 * has therefore passed every check here. permits() and csp_text() work on that result alone and
 * keep no state between calls.
 */
#include "src/platform/app_config.h"

#include <stdexcept>

#include <re2/re2.h>

namespace kavro_desktop_lib::platform {

using nlohmann::json;

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("invalid application configuration: " + what); }

// The result refers into `obj`, which must outlive it. The object test comes first, so a value of
// another type is reported as a missing key.
const json& field(const json& obj, const char* key, const std::string& where) {
  if (!obj.is_object() || !obj.contains(key)) fail("missing `" + where + key + "`");
  return obj.at(key);
}

std::string text(const json& obj, const char* key, const std::string& where = "") {
  const json& v = field(obj, key, where);
  if (!v.is_string() || v.get_ref<const std::string&>().empty()) fail("`" + where + key + "` must be a non-empty text");
  return v.get<std::string>();
}

// Only whole non-negative JSON numbers count as unsigned, so -5, 800.0 and "800" are refused. The
// limit of 100000 also makes the cast to int lossless.
int dimension(const json& obj, const char* key, const std::string& where) {
  const json& v = field(obj, key, where);
  if (!v.is_number_unsigned() || v.get<uint64_t>() == 0 || v.get<uint64_t>() > 100000)
    fail("`" + where + key + "` must be a positive size");
  return static_cast<int>(v.get<uint64_t>());
}

// The same type rule as dimension(); zero is refused too, so no timeout can be switched off this
// way.
long seconds(const json& obj, const char* key, const std::string& where) {
  const json& v = field(obj, key, where);
  if (!v.is_number_unsigned() || v.get<uint64_t>() == 0 || v.get<uint64_t>() > 86400)
    fail("`" + where + key + "` must be a number of seconds from 1 to 86400");
  return static_cast<long>(v.get<uint64_t>());
}

// Only JSON booleans pass; 0, 1 and "true" are refused.
bool flag(const json& obj, const char* key, const std::string& where) {
  const json& v = field(obj, key, where);
  if (!v.is_boolean()) fail("`" + where + key + "` must be true or false");
  return v.get<bool>();
}

// The list may be empty, but none of its texts may.
std::vector<std::string> texts(const json& obj, const char* key, const std::string& where) {
  const json& v = field(obj, key, where);
  if (!v.is_array()) fail("`" + where + key + "` must be a list of texts");
  std::vector<std::string> out;
  for (const auto& item : v) {
    if (!item.is_string() || item.get_ref<const std::string&>().empty()) fail("`" + where + key + "` must be a list of texts");
    out.push_back(item.get<std::string>());
  }
  return out;
}

// major.minor.patch with optional pre-release and build parts.
bool is_semver(const std::string& v) {
  // "1.2.0-rc.1+5" passes; "1.2" lacks a part and "01.2.0" has a leading zero, so both fail.
  static const RE2 re(
      R"((0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(-[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?(\+[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?)", RE2::Latin1);
  return RE2::FullMatch(v, re);
}

// scheme://host[:port][/path] with a scheme from `schemes`.
bool is_web_address(const std::string& url, std::initializer_list<const char*> schemes) {
  // Scheme and port are the only capturing groups and fill the two arguments in that order; a
  // group added before them would shift both. Scheme letters must be lower case.
  static const RE2 re(R"(([a-z][a-z0-9+.-]*)://[A-Za-z0-9.-]+(?::([0-9]{1,5}))?(?:/[^\s]*)?)", RE2::Latin1);
  std::string scheme, port;
  if (!RE2::FullMatch(url, re, &scheme, &port)) return false;
  // The pattern lets through five digits, so 70000 gets this far. With at most five digits
  // std::stoul cannot overflow.
  if (!port.empty() && std::stoul(port) > 65535) return false;
  for (const char* s : schemes)
    if (scheme == s) return true;
  return false;
}

bool is_origin(const std::string& url) {
  return is_web_address(url, {"https"}) && url.find('/', std::string("https://").size()) == std::string::npos;
}

bool is_label(const std::string& s) {
  static const RE2 re(R"([A-Za-z0-9_:/-]+)", RE2::Latin1);
  return RE2::FullMatch(s, re);
}

}  // namespace

// `*` stands for any run of bytes, the empty one included; every other byte must match exactly,
// and the whole text must be covered.
bool glob_match(const std::string& pattern, const std::string& text) {
  // Iterative wildcard match with one backtracking point: linear enough for short patterns.
  size_t p = 0, t = 0, star = std::string::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      // The star first matches nothing; `star` and `mark` record where to resume if that proves
      // too short.
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      // On a mismatch the latest star takes one more byte and the rest of the pattern is tried
      // again. For "a*bc" on "abxbc" the star starts empty at offset 1, fails at "x", grows twice
      // and then matches "bc" at offset 3. Earlier stars need no retry, as their shortest match
      // leaves the most text for the rest.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Anything but stars left in the pattern means the text ended too soon.
  return p == pattern.size();
}

// Both tests must pass: some window pattern matches the label, and the command is listed under the
// service. Only windows take wildcards; service and command are compared exactly. With no patterns
// or no commands, nothing is permitted.
bool PermissionConfig::permits(const std::string& window_label, const std::string& service,
                               const std::string& command) const {
  bool window_ok = false;
  for (const auto& w : windows)
    if (glob_match(w, window_label)) window_ok = true;
  if (!window_ok) return false;
  auto it = commands.find(service);
  return it != commands.end() && it->second.count(command) > 0;
}

// A command name listed under two services counts twice.
size_t PermissionConfig::command_count() const {
  size_t n = 0;
  for (const auto& [service, cmds] : commands) n += cmds.size();
  return n;
}

// Directives keep the order of the configuration and are joined as "a x; b y"; an empty list gives
// an empty text.
std::string AppConfig::csp_text() const {
  std::string out;
  for (const auto& [directive, sources] : csp) {
    if (!out.empty()) out += "; ";
    out += directive + " " + sources;
  }
  return out;
}

// Either returns a complete config or throws std::runtime_error at the first problem. Keys it does
// not look up are ignored.
AppConfig parse_app_config(const std::string& app_json, const std::string& permissions_json) {
  // With exceptions turned off, a syntax error gives a discarded value, so it is reported through
  // fail() like every other problem.
  json app = json::parse(app_json, nullptr, false);
  if (app.is_discarded() || !app.is_object()) fail("the application document is not a JSON object");
  json perm = json::parse(permissions_json, nullptr, false);
  if (perm.is_discarded() || !perm.is_object()) fail("the permission document is not a JSON object");

  AppConfig c;
  c.product_name = text(app, "productName");
  c.version = text(app, "version");
  if (!is_semver(c.version)) fail("`version` is not a semantic version: " + c.version);
  c.identifier = text(app, "identifier");
  // Reading the first character is valid because text() has refused the empty string. The leading
  // dot test also covers "." and "..".
  if (c.identifier.find('/') != std::string::npos || c.identifier[0] == '.') fail("`identifier` cannot name a folder");
  c.package_name = text(app, "packageName");

  const json& page = field(app, "page", "");
  c.page.scheme = text(page, "scheme", "page.");
  c.page.host = text(page, "host", "page.");
  c.page.entry = text(page, "entry", "page.");
  c.page.dev_url = text(page, "devUrl", "page.");
  // Plain HTTP is accepted for this address only; the origins and updater endpoints below require
  // HTTPS.
  if (!is_web_address(c.page.dev_url, {"http", "https"})) fail("`page.devUrl` is not an address: " + c.page.dev_url);

  const json& w = field(app, "window", "");
  const std::string wp = "window.";
  c.window.label = text(w, "label", wp);
  if (!is_label(c.window.label)) fail("`window.label` is not a window label: " + c.window.label);
  c.window.title = text(w, "title", wp);
  c.window.width = dimension(w, "width", wp);
  c.window.height = dimension(w, "height", wp);
  c.window.min_width = dimension(w, "minWidth", wp);
  c.window.min_height = dimension(w, "minHeight", wp);
  // Comes after all four sizes are read; a minimum equal to the size is allowed.
  if (c.window.min_width > c.window.width || c.window.min_height > c.window.height)
    fail("the window's minimum size exceeds its size");
  c.window.center = flag(w, "center", wp);
  c.window.decorations = flag(w, "decorations", wp);
  c.window.resizable = flag(w, "resizable", wp);
  c.window.maximizable = flag(w, "maximizable", wp);
  c.window.minimizable = flag(w, "minimizable", wp);
  c.window.closable = flag(w, "closable", wp);
  c.window.visible = flag(w, "visible", wp);
  c.window.focus = flag(w, "focus", wp);
  c.window.fullscreen = flag(w, "fullscreen", wp);
  c.window.maximized = flag(w, "maximized", wp);
  c.window.transparent = flag(w, "transparent", wp);
  c.window.always_on_top = flag(w, "alwaysOnTop", wp);
  c.window.always_on_bottom = flag(w, "alwaysOnBottom", wp);
  c.window.drag_drop = flag(w, "dragDropEnabled", wp);

  c.service_api_origin = text(app, "serviceApiOrigin");
  if (!is_origin(c.service_api_origin)) fail("`serviceApiOrigin` is not an HTTPS origin: " + c.service_api_origin);
  const json& account = field(app, "account", "");
  const std::string ap = "account.";
  c.account.sign_in_origin = text(account, "signInOrigin", ap);
  if (!is_origin(c.account.sign_in_origin))
    fail("`account.signInOrigin` is not an HTTPS origin: " + c.account.sign_in_origin);
  // Copied only after the check above, so the account settings carry the same validated origin.
  c.account.service_api_origin = c.service_api_origin;
  c.account.sign_in_attempt_seconds = seconds(account, "signInAttemptSeconds", ap);
  c.account.http.connect_timeout_seconds = seconds(account, "connectTimeoutSeconds", ap);
  c.account.http.transfer_timeout_seconds = seconds(account, "transferTimeoutSeconds", ap);

  // Pairs in an array keep the directives in written order, whereas this JSON type sorts the keys
  // of an object. The sources text may be empty, but both items must be texts.
  const json& csp = field(field(app, "security", ""), "csp", "security.");
  if (!csp.is_array() || csp.empty()) fail("`security.csp` must be a list of directives");
  for (const auto& d : csp) {
    if (!d.is_array() || d.size() != 2 || !d[0].is_string() || !d[1].is_string())
      fail("`security.csp` entries are [directive, sources]");
    c.csp.emplace_back(d[0].get<std::string>(), d[1].get<std::string>());
  }

  c.deep_link_schemes = texts(field(app, "deepLink", ""), "desktopSchemes", "deepLink.");
  for (const auto& s : c.deep_link_schemes)
    if (s == c.page.scheme) fail("the page scheme cannot be a deep-link scheme");

  c.shell_open_pattern = text(app, "shellOpen");
  // Compiled only to test it; the config keeps the text. Quiet stops RE2 from logging the error
  // that fail() reports.
  if (!RE2(c.shell_open_pattern, RE2::Quiet).ok()) fail("`shellOpen` is not a regular expression");

  const json& up = field(app, "updater", "");
  c.updater.endpoints = texts(up, "endpoints", "updater.");
  for (const auto& e : c.updater.endpoints)
    if (!is_web_address(e, {"https"})) fail("`updater.endpoints` holds a non-HTTPS address: " + e);
  c.updater.pubkey = text(up, "pubkey", "updater.");
  // These limits are optional: a missing key leaves the value already in the config, while a
  // present one must be a positive whole number.
  auto bound = [&](const char* key, uint64_t& into) {
    if (!up.contains(key)) return;
    const json& v = up.at(key);
    if (!v.is_number_unsigned() || v.get<uint64_t>() == 0) fail(std::string("`updater.") + key + "` must be a positive number");
    into = v.get<uint64_t>();
  };
  bound("maxUnpackedBytes", c.updater.max_unpacked_bytes);
  bound("maxEntries", c.updater.max_entries);

  PermissionConfig& p = c.permissions;
  p.identifier = text(perm, "identifier");
  p.windows = texts(perm, "windows", "");
  // A star is not a label character, so entries that hold one are exempt from the label rule.
  for (const auto& label : p.windows)
    if (!is_label(label) && label.find('*') == std::string::npos) fail("`windows` holds a bad window pattern: " + label);
  const json& cmds = field(perm, "permissions", "");
  if (!cmds.is_object()) fail("`permissions` must map services to commands");
  for (const auto& [service, list] : cmds.items()) {
    auto names = texts(cmds, service.c_str(), "permissions.");
    // Creates the entry even for an empty list, so such a service is known but has no commands. A
    // repeated name is an error instead of being merged silently.
    auto& set = p.commands[service];
    for (auto& n : names)
      if (!set.insert(n).second) fail("`permissions." + service + "` lists " + n + " twice");
  }
  const json& scopes = field(perm, "scopes", "");
  const json& fs = field(scopes, "fs", "scopes.");
  // Both lists must be present, though either may be empty. Each entry must start with `$`, and
  // ".." is refused anywhere in it, even inside a name such as "a..b".
  p.fs.allow = texts(fs, "allow", "scopes.fs.");
  p.fs.deny = texts(fs, "deny", "scopes.fs.");
  for (const auto* list : {&p.fs.allow, &p.fs.deny})
    for (const auto& entry : *list)
      if (entry[0] != '$' || entry.find("..") != std::string::npos) fail("a file scope must begin with a folder variable: " + entry);
  p.opener_urls = texts(field(scopes, "opener", "scopes."), "urls", "scopes.opener.");
  return c;
}

}  // namespace kavro_desktop_lib::platform
