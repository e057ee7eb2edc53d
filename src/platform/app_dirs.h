// The application's own folders, the XDG base directories of the app id
// (com.mervane.kavro). Data and local data are one folder on Linux: XDG has
// no roaming profile.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kavro_desktop_lib::platform {

struct AppDirs {
  std::string data_home;   // $XDG_DATA_HOME (applications/ lives here)
  std::string config;      // $XDG_CONFIG_HOME/<id>
  std::string data;        // $XDG_DATA_HOME/<id>
  std::string local_data;  // $XDG_DATA_HOME/<id>
  std::string cache;       // $XDG_CACHE_HOME/<id>
  std::string log;         // <local data>/logs
  std::string webview;     // <local data>/webview: the web view's own data, never open to the page
  std::string temp;        // $TMPDIR, else /tmp
};

using EnvLookup = std::function<std::optional<std::string>(const char*)>;

// The process environment.
std::optional<std::string> process_env(const char* name);

// Relative or empty XDG values are ignored: XDG base folders must be absolute.
AppDirs app_dirs(const std::string& identifier, const EnvLookup& env = process_env);

}  // namespace kavro_desktop_lib::platform
