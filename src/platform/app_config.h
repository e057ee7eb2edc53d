// The application configuration fixed at build time: identity, page source,
// the one window, the content security policy, the settings of the shell
// services and the permission table with its scopes. Built once at start on
// the context thread, read-only afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/services.h"

namespace kavro_desktop_lib::platform {

struct WindowConfig {
  std::string label, title;
  int width = 0, height = 0, min_width = 0, min_height = 0;
  bool center = true, decorations = true, resizable = true, maximizable = true, minimizable = true,
       closable = true, visible = true, focus = true, fullscreen = false, maximized = false,
       transparent = false, always_on_top = false, always_on_bottom = false, drag_drop = true;
};

struct PageConfig {
  std::string scheme;  // the page's own URI scheme (never the deep-link scheme)
  std::string host;
  std::string entry;   // "index.html"
  std::string dev_url;
  std::string origin() const { return scheme + "://" + host; }
  std::string entry_url() const { return origin() + "/" + entry; }
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of a minisign public-key file
  // What one package may unpack to; absent from the document: these.
  uint64_t max_unpacked_bytes = uint64_t{1} << 30;
  uint64_t max_entries = 10000;
};

struct FsScopeConfig {
  std::vector<std::string> allow, deny;  // "$APPLOCALDATA/..." forms
};

struct PermissionConfig {
  std::string identifier;
  std::vector<std::string> windows;  // labels the table applies to
  std::map<std::string, std::set<std::string>> commands;  // service -> permitted commands
  FsScopeConfig fs;
  std::vector<std::string> opener_urls;  // "https://*" patterns

  bool permits(const std::string& window_label, const std::string& service, const std::string& command) const;
  size_t command_count() const;
};

struct AppConfig {
  std::string product_name, version, identifier, package_name;
  PageConfig page;
  WindowConfig window;
  std::string service_api_origin;
  AccountSettings account;  // its service_api_origin is the one above
  std::vector<std::pair<std::string, std::string>> csp;  // directive, sources; in order
  std::vector<std::string> deep_link_schemes;
  std::string shell_open_pattern;
  UpdaterConfig updater;
  PermissionConfig permissions;
  // Set by the tests' local services only (src/test_services.h): the service
  // API origin the page is handed in place of the one it was built with.
  std::optional<std::string> page_service_api_origin;

  // The delivered policy: "directive sources" joined by "; ".
  std::string csp_text() const;
};

// Parse and check both documents; throws std::runtime_error naming what does
// not parse (a bad version, address, pattern or window label stops the start).
AppConfig parse_app_config(const std::string& app_json, const std::string& permissions_json);

// The documents compiled into the executable from config/.
const char* embedded_app_json();
const char* embedded_permissions_json();

// Does `text` match a scope pattern where "*" stands for any run of characters?
bool glob_match(const std::string& pattern, const std::string& text);

}  // namespace kavro_desktop_lib::platform
