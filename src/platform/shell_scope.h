// The scopes of the shell services: which files the page's file access may
// touch and which URLs the opener and shell-open accept. A denial always wins
// over an allowance; paths are compared in canonical form, so a link inside an
// allowed folder cannot lead out of it.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "src/platform/app_config.h"
#include "src/platform/app_dirs.h"
#include "src/util/result.h"

namespace kavro_desktop_lib::platform {

// The scope's canonical form of an absolute path: symbolic links of the part
// that exists are resolved, the rest is appended as written. Refuses relative
// paths, ".." segments and a path that leads through a broken link.
Result<std::string> scope_canonical(const std::string& path);

class FsScope {
 public:
  FsScope(const FsScopeConfig& config, const AppDirs& dirs);

  // The canonical path when the scope admits it; else an error text.
  bool check(const std::string& path, std::string* canonical, std::string* error) const;

  // Paths the user picked in a dialog join the scope for the rest of the run:
  // a file by itself, a folder with everything below it.
  void allow_file(const std::string& path);
  void allow_dir(const std::string& path);

 private:
  std::vector<std::string> allow_, deny_;  // folders, as configured (resolved at each check)
  mutable std::mutex mutex_;
  std::vector<std::string> picked_files_, picked_dirs_;
};

// Expand "$APPLOCALDATA/x" with the application's folders; unknown variables throw.
std::string expand_scope_variable(const std::string& entry, const AppDirs& dirs);

// Opener scope: any of the glob patterns.
bool opener_url_allowed(const std::vector<std::string>& patterns, const std::string& url);
// Shell-open pattern (a regular expression matched against the whole text).
bool shell_open_allowed(const std::string& pattern, const std::string& url);

}  // namespace kavro_desktop_lib::platform
