/*
 * Decides whether a file path or a URL lies within what the configuration and the user's picks
 * admit. Paths are first brought to canonical form by scope_canonical, then compared folder by
 * folder: denials first, then configured folders, then picks. Picks are added while the program
 * runs and share a mutex with the check; the configured lists are filled at construction and only
 * read afterwards.
 */
#include "src/platform/shell_scope.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <stdexcept>

#include <re2/re2.h>

namespace kavro_desktop_lib::platform {

namespace {

// The character after the root must be a slash: "/data/ab" is not within "/data/a". The root "/"
// needs its own case, since the character after it is already the first letter of a name.
bool within(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
}

std::vector<std::string> segments(const std::string& path) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    if (slash > pos) out.push_back(path.substr(pos, slash - pos));
    pos = slash + 1;
  }
  return out;
}

}  // namespace

Result<std::string> scope_canonical(const std::string& path) {
  if (path.empty()) return KavroError::io("Il percorso è vuoto");
  if (path[0] != '/') return KavroError::io("Il percorso non è assoluto: " + path);
  // The C calls below would stop at the NUL and examine a shorter path than the one compared.
  if (path.find('\0') != std::string::npos) return KavroError::io("Il percorso contiene un carattere NUL");
  std::vector<std::string> parts;
  for (auto& s : segments(path)) {
    if (s == "..") return KavroError::io("Il percorso contiene un elemento '..': " + path);
    if (s != ".") parts.push_back(std::move(s));
  }
  // Longest prefix that exists (a link counts as existing, dangling or not).
  size_t existing = 0;
  std::string prefix;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string next = prefix + "/" + parts[i];
    struct stat st;
    // With lstat a dangling link still joins the prefix, so realpath fails on it below instead of
    // its name being appended as plain text.
    if (lstat(next.c_str(), &st) != 0) break;
    prefix = std::move(next);
    existing = i + 1;
  }
  std::string out = "/";
  if (existing > 0) {
    std::unique_ptr<char, decltype(&free)> real(realpath(prefix.c_str(), nullptr), &free);
    if (!real) return KavroError::io("Il percorso passa per un collegamento interrotto: " + path);
    out = real.get();
  }
  // If "/data" links to "/mnt/d" and holds no "new", "/data/new/x" becomes "/mnt/d/new/x".
  for (size_t i = existing; i < parts.size(); ++i) {
    if (out.back() != '/') out += '/';
    out += parts[i];
  }
  return out;
}

// An entry must begin with one of these variables, followed by a slash or nothing. "$APPDATAX"
// throws, and so does a plain "/srv/x", which makes the FsScope constructor throw too.
std::string expand_scope_variable(const std::string& entry, const AppDirs& dirs) {
  static const std::pair<const char*, std::string AppDirs::*> vars[] = {
      {"$APPLOCALDATA", &AppDirs::local_data}, {"$APPCONFIG", &AppDirs::config}, {"$APPDATA", &AppDirs::data},
      {"$APPCACHE", &AppDirs::cache},          {"$APPLOG", &AppDirs::log},
  };
  for (const auto& [name, member] : vars) {
    std::string n = name;
    if (entry.compare(0, n.size(), n) == 0 && (entry.size() == n.size() || entry[n.size()] == '/'))
      return dirs.*member + entry.substr(n.size());
  }
  throw std::runtime_error("unknown folder variable in a file scope: " + entry);
}

FsScope::FsScope(const FsScopeConfig& config, const AppDirs& dirs) {
  for (const auto& a : config.allow) allow_.push_back(expand_scope_variable(a, dirs));
  for (const auto& d : config.deny) deny_.push_back(expand_scope_variable(d, dirs));
}

bool FsScope::check(const std::string& path, std::string* canonical, std::string* error) const {
  auto c = scope_canonical(path);
  if (!c.ok()) {
    *error = c.error().message();
    return false;
  }
  // Resolving at each check follows folders created or relinked since the start; a root that
  // cannot be resolved is compared as written.
  auto resolved = [](const std::string& root) {
    auto r = scope_canonical(root);
    return r.ok() ? *r : root;
  };
  for (const auto& d : deny_) {
    if (within(*c, resolved(d))) {
      *error = "Percorso non consentito dall'ambito dei file: " + path;
      return false;
    }
  }
  bool allowed = false;
  for (const auto& a : allow_)
    if (within(*c, resolved(a))) allowed = true;
  if (!allowed) {
    // Picks were made canonical when they were added and are not resolved again here.
    std::lock_guard lock(mutex_);
    for (const auto& f : picked_files_)
      if (*c == f) allowed = true;
    for (const auto& d : picked_dirs_)
      if (within(*c, d)) allowed = true;
  }
  if (!allowed) {
    *error = "Percorso non consentito dall'ambito dei file: " + path;
    return false;
  }
  *canonical = *c;
  return true;
}

// A pick without a canonical form is dropped silently; a later check then refuses it.
void FsScope::allow_file(const std::string& path) {
  auto c = scope_canonical(path);
  if (!c.ok()) return;
  std::lock_guard lock(mutex_);
  picked_files_.push_back(*c);
}

void FsScope::allow_dir(const std::string& path) {
  auto c = scope_canonical(path);
  if (!c.ok()) return;
  std::lock_guard lock(mutex_);
  picked_dirs_.push_back(*c);
}

bool opener_url_allowed(const std::vector<std::string>& patterns, const std::string& url) {
  for (const auto& p : patterns)
    if (glob_match(p, url)) return true;
  return false;
}

bool shell_open_allowed(const std::string& pattern, const std::string& url) {
  // A pattern that does not compile admits nothing, and Quiet keeps RE2 from logging it.
  RE2 re(pattern, RE2::Quiet);
  return re.ok() && RE2::FullMatch(url, re);
}

}  // namespace kavro_desktop_lib::platform
