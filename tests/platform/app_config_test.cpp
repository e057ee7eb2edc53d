/*
 * Checks the application's configuration, which comes as two embedded JSON documents, one for the
 * app and one for its permissions. The first tests parse both texts as they stand and compare the
 * resulting fields, the policy text and the permission table with fixed expectations. The
 * rejection test edits one fragment of one document at a time and expects the same parser to
 * throw. The glob test stands apart and needs no configuration. Each test parses for itself, so no
 * state passes between them and their order does not matter.
 */
#include <gtest/gtest.h>

#include "src/platform/app_config.h"

using namespace kavro_desktop_lib::platform;

namespace {

AppConfig embedded() { return parse_app_config(embedded_app_json(), embedded_permissions_json()); }

// Replaces the first occurrence of `from` only. A fragment that is not in the document is recorded
// as a failure that prints it, and the text comes back unchanged, so a case that has drifted from
// the embedded JSON is told apart from a parser that accepts a bad value.
std::string patched(const std::string& doc, const std::string& from, const std::string& to) {
  std::string s = doc;
  auto at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? s : s.replace(at, from.size(), to);
}

}  // namespace

TEST(AppConfig, EmbeddedConfigurationDescribesTheWindowAndIdentity) {
  AppConfig c = embedded();
  EXPECT_EQ(c.product_name, "Kavro");
  EXPECT_EQ(c.version, "0.2.4");
  EXPECT_EQ(c.identifier, "com.mervane.kavro");
  EXPECT_EQ(c.package_name, "kavro-desktop");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.title, "Kavro");
  EXPECT_EQ(std::make_pair(c.window.width, c.window.height), std::make_pair(1280, 800));
  EXPECT_EQ(std::make_pair(c.window.min_width, c.window.min_height), std::make_pair(900, 600));
  EXPECT_FALSE(c.window.decorations);
  EXPECT_TRUE(c.window.center);
  EXPECT_TRUE(c.window.drag_drop);
  // The page's own scheme has to stay distinct from the deep-link scheme `kavro`. The rejection
  // test holds the other side of this rule: a deep-link scheme of `kavro-app` is refused.
  EXPECT_NE(c.page.scheme, "kavro");
  EXPECT_EQ(c.page.entry_url(), "kavro-app://localhost/index.html");
  EXPECT_EQ(c.deep_link_schemes, std::vector<std::string>{"kavro"});
  EXPECT_EQ(c.updater.pubkey.size(), 152u);
  ASSERT_EQ(c.updater.endpoints.size(), 1u);
  EXPECT_TRUE(c.updater.endpoints[0].ends_with("/kavro/latest.json"));
  // The account's two servers are separate settings; the share origin is the page's API.
  EXPECT_EQ(c.account.service_api_origin, c.service_api_origin);
  EXPECT_NE(c.account.sign_in_origin, c.service_api_origin);
  EXPECT_EQ(c.account.sign_in_origin.rfind("https://", 0), 0u);
  EXPECT_FALSE(c.account.http.ca_file.has_value());
  EXPECT_GT(c.account.http.connect_timeout_seconds, 0);
  EXPECT_GT(c.account.http.transfer_timeout_seconds, 0);
}

// The policy is compared as one string, so the order of directives, the order of sources and the
// separators all count. Only the service API origin is taken from the configuration itself.
TEST(AppConfig, PolicyIsDeliveredInItsOrder) {
  AppConfig c = embedded();
  // connect-src: the IPC scheme, the shell's local IPC origin (plain HTTP), then the service API.
  EXPECT_EQ(c.csp_text(),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
            "font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost " + c.service_api_origin +
                "; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
}

TEST(AppConfig, PermissionTableHoldsItsCommandsForWindowMainOnly) {
  AppConfig c = embedded();
  const auto& p = c.permissions;
  EXPECT_EQ(p.command_count(), 126u);
  // The sixteen counts add up to the 126 above, so a command added to the permissions needs both
  // its service's count and the total raised.
  const std::pair<const char*, size_t> per_service[] = {
      {"app", 8},   {"clipboard", 1}, {"deep_link", 1}, {"dialog", 3}, {"event", 4},     {"fs", 16},
      {"image", 5}, {"menu", 22},     {"opener", 2}, {"path", 8},      {"resources", 1},
      {"shell", 1}, {"tray", 12},     {"updater", 4}, {"webview", 4},  {"window", 34},
  };
  for (const auto& [service, n] : per_service) EXPECT_EQ(p.commands.at(service).size(), n) << service;
  // Together with the loop, this leaves no room for a service that is not listed.
  EXPECT_EQ(p.commands.size(), std::size(per_service));
  EXPECT_TRUE(p.permits("main", "window", "start_dragging"));
  EXPECT_TRUE(p.permits("main", "fs", "read_file"));
  // A known service does not open all its commands: one that is not listed is refused.
  EXPECT_FALSE(p.permits("main", "window", "set_title"));
  EXPECT_FALSE(p.permits("main", "store", "get"));  // the key-value store is native-only
  EXPECT_FALSE(p.permits("second", "window", "close"));
  // The window label is compared whole, so a longer label that begins with `main` gains nothing.
  EXPECT_FALSE(p.permits("mainx", "window", "close"));
}

TEST(AppConfig, ValuesThatDoNotParseStopTheStart) {
  std::string app = embedded_app_json(), perm = embedded_permissions_json();
  // Each case swaps one valid fragment for a bad one. Among them, port 99999 is above 65535, a
  // minimum width of 2000 exceeds the width of 1280, the `shellOpen` expression loses its closing
  // parenthesis, and an origin may not end in a slash.
  struct Case {
    const char* from;
    const char* to;
    bool in_permissions;
  } cases[] = {
      {"\"version\": \"0.2.4\"", "\"version\": \"0.2\"", false},
      {"\"version\": \"0.2.4\"", "\"version\": \"v0.2.4\"", false},
      {"\"devUrl\": \"http://localhost:18012/\"", "\"devUrl\": \"localhost:18012\"", false},
      {"\"devUrl\": \"http://localhost:18012/\"", "\"devUrl\": \"http://localhost:99999/\"", false},
      {"\"label\": \"main\"", "\"label\": \"ma in\"", false},
      {"\"minWidth\": 900", "\"minWidth\": 2000", false},
      {"\"shellOpen\": \"^(https?://|mailto:)[^ ]+$\"", "\"shellOpen\": \"^(https?://\"", false},
      {"\"serviceApiOrigin\": \"https://api.kavro.app\"", "\"serviceApiOrigin\": \"http://api.kavro.app\"", false},
      {"\"signInOrigin\": \"https://accounts.kavro.app\"", "\"signInOrigin\": \"http://accounts.kavro.app\"", false},
      {"\"signInOrigin\": \"https://accounts.kavro.app\"", "\"signInOrigin\": \"https://accounts.kavro.app/\"", false},
      {"\"connectTimeoutSeconds\": 10", "\"connectTimeoutSeconds\": 0", false},
      {"\"transferTimeoutSeconds\": 60", "\"transferTimeoutSeconds\": -1", false},
      {"\"desktopSchemes\": [\"kavro\"]", "\"desktopSchemes\": [\"kavro-app\"]", false},
      {"\"windows\": [\"main\"]", "\"windows\": [\"ma in\"]", true},
      {"\"$APPCONFIG\",", "\"/etc\",", true},
      {"\"dialog\": [\"message\", \"open\", \"save\"]", "\"dialog\": [\"open\", \"open\"]", true},
  };
  for (const auto& c : cases) {
    std::string a = c.in_permissions ? app : patched(app, c.from, c.to);
    std::string p = c.in_permissions ? patched(perm, c.from, c.to) : perm;
    EXPECT_THROW(parse_app_config(a, p), std::runtime_error) << c.to;
  }
  // Broken JSON has to surface as the same exception type as a bad value, so a caller needs one
  // handler for both.
  EXPECT_THROW(parse_app_config("{", perm), std::runtime_error);
  // The control: the unedited texts parse, so each throw above is owed to its edit.
  EXPECT_NO_THROW(parse_app_config(app, perm));
}

TEST(AppConfig, GlobPatterns) {
  // A star stands for any run of characters, the empty one included, and the pattern must cover
  // the whole text. In `a*b*c` against `aXbYc` the stars take `X` and `Y`; `aXbY` fails because
  // nothing is left for the final `c`.
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"https://*", "https://x.org/a", true}, {"https://*", "http://x.org", false}, {"tel:*", "tel:+39", true},
      {"*", "", true},                        {"a*b*c", "aXbYc", true},             {"a*b*c", "aXbY", false},
      {"main", "main", true},                 {"main", "main2", false},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}
