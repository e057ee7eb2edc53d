/*
 * Works out the application's folders as path strings, from values supplied by an environment
 * lookup and from the home folder. Nothing here touches those folders on disk. Each XDG base falls
 * back to a path under home, and the other folders are joined onto the bases.
 */
#include "src/platform/app_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace kavro_desktop_lib::platform {

std::optional<std::string> process_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

namespace {

// The size test keeps a lone "/": "/data//" becomes "/data", while "/" stays as it is.
std::string strip_trailing_slashes(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::optional<std::string> absolute_env(const EnvLookup& env, const char* name) {
  auto v = env(name);
  if (!v || v->empty() || (*v)[0] != '/') return std::nullopt;
  return strip_trailing_slashes(*v);
}

std::string home_dir(const EnvLookup& env) {
  if (auto h = absolute_env(env, "HOME")) return *h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
    return strip_trailing_slashes(pw->pw_dir);
  return "/";
}

}  // namespace

AppDirs app_dirs(const std::string& identifier, const EnvLookup& env) {
  std::string home = home_dir(env);
  auto base = [&](const char* var, const char* fallback) {
    if (auto v = absolute_env(env, var)) return *v;
    // A home of "/" is dropped before joining, so the result is "/.config" and not "//.config".
    return (home == "/" ? std::string() : home) + fallback;
  };
  AppDirs d;
  d.config = base("XDG_CONFIG_HOME", "/.config") + "/" + identifier;
  d.data_home = base("XDG_DATA_HOME", "/.local/share");
  d.data = d.data_home + "/" + identifier;
  d.local_data = d.data;
  d.cache = base("XDG_CACHE_HOME", "/.cache") + "/" + identifier;
  d.log = d.local_data + "/logs";
  d.webview = d.local_data + "/webview";
  d.temp = absolute_env(env, "TMPDIR").value_or("/tmp");
  return d;
}

}  // namespace kavro_desktop_lib::platform
